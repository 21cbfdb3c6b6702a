/*
 * Carries commands, requests and reports between the Qt thread and the engine thread, which runs
 * the io_context. A command becomes a closure queued by Post; a request goes through Query, which
 * works in the same queue and sends its result back through DeliverToQt. Engine reports return
 * that way too, each emitted by QueuedObserver as a bridge signal from the Qt event loop. The IP
 * lookup lives on the Qt thread, so it is called directly and posts only what it changes in the
 * server. Closures run one at a time in the order posted.
 */
#include "console/engine_bridge.h"

#include <QMetaObject>

#include "console/debug_dump.h"
#include "console/wire_text.h"
#include "operations/category_actions.h"
#include "operations/client_actions.h"

namespace tarvelon {

// Re-posts every engine event to the Qt thread as a signal of the bridge.
class QueuedObserver : public EngineObserver {
 public:
  explicit QueuedObserver(EngineBridge& bridge) : bridge_(bridge) {}

  void OnAlert(const std::string& framedLine, const std::string& message, bool box) override {
    // The [=] capture copies the strings behind the references, so the closure stays valid after
    // this call has returned. The same holds for the reports below.
    Emit([=, this] { emit bridge_.alert(FromWire(framedLine), FromWire(message), box); });
  }
  void OnStatusText(const std::string& text) override {
    Emit([=, this] { emit bridge_.statusText(FromWire(text)); });
  }
  void OnListening(const std::string& what, const std::string& where) override {
    Emit([=, this] { emit bridge_.listening(FromWire(what), FromWire(where)); });
  }
  void OnIndicator(Indicator which, bool checked) override {
    Emit([=, this] { emit bridge_.indicator(static_cast<int>(which), checked); });
  }
  void OnStartStopButton(const std::string& caption, bool visible, bool enabled) override {
    Emit([=, this] { emit bridge_.startStopButton(FromWire(caption), visible, enabled); });
  }
  void OnOptionsDialogVisible(bool visible) override {
    Emit([=, this] { emit bridge_.optionsDialogVisible(visible); });
  }
  void OnShuttingDown() override {
    Emit([this] { emit bridge_.shuttingDown(); });
  }
  void OnShutdownComplete() override {
    Emit([this] { emit bridge_.shutdownComplete(); });
  }
  void OnClientRowSet(const ClientRow& row) override {
    QStringList cells;
    for (const std::string& cell : row.cells) cells << FromWire(cell);
    int slot = row.slot;
    Emit([=, this] { emit bridge_.clientRowSet(slot, cells); });
  }
  void OnClientRowRemoved(int slot) override {
    Emit([=, this] { emit bridge_.clientRowRemoved(slot); });
  }
  void OnIpBox(const std::string& text, bool enabled) override {
    Emit([=, this] { emit bridge_.ipBox(FromWire(text), enabled); });
  }
  void OnMessageBox(const std::string& text) override {
    Emit([=, this] { emit bridge_.messageBox(FromWire(text)); });
  }

 private:
  void Emit(std::function<void()> f) { bridge_.DeliverToQt(std::move(f)); }
  EngineBridge& bridge_;
};

// The engine is built on the calling thread; the body starts the engine thread last, when the
// members it uses exist. The work guard has to be there by then, because io_.run() returns as soon
// as it has nothing to do and the thread would end before the first Post.
EngineBridge::EngineBridge(EngineConfig config, IpLookup::Resolver resolver, QObject* parent)
    : QObject(parent),
      config_(config),
      work_(asio::make_work_guard(io_)),
      observer_(std::make_unique<QueuedObserver>(*this)),
      engine_(std::make_unique<Engine>(io_, config_, observer_.get())),
      ipLookup_(std::make_unique<IpLookup>(
          config_,
          [this](std::function<void(Server&)> apply) {
            Post([apply = std::move(apply)](Engine& engine) { apply(engine.server()); });
          },
          std::move(resolver))) {
  thread_ = std::thread([this] { io_.run(); });
}

EngineBridge::~EngineBridge() {
  // The engine is taken apart on its own thread, then the thread ends.
  ipLookup_.reset();  // nothing more is posted from the Qt side
  // Posted straight to io_, since Post would hand over a reference to the engine being destroyed.
  // Closures queued earlier still run first; stop() makes run() return without those behind it.
  asio::post(io_, [this] {
    engine_.reset();
    work_.reset();
    io_.stop();
  });
  // The remaining members, io_ among them, are destroyed after this body, so the thread must have
  // ended. A long closure still queued holds up the caller here.
  thread_.join();
}

void EngineBridge::DeliverToQt(std::function<void()> f) {
  // Queued even when the caller is already on the Qt thread: f runs later from the event loop, in
  // the order of the calls. The bridge is the receiver, so calls still pending when it is
  // destroyed are dropped.
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void EngineBridge::Post(std::function<void(Engine&)> work) {
  asio::post(io_, [this, work = std::move(work)] {
    // Tested when the closure runs, not when it is posted. The destructor resets engine_ on this
    // same thread, so the teardown cannot fall between test and use.
    if (engine_) work(*engine_);
  });
}

void EngineBridge::Start() {
  Post([](Engine& engine) { engine.Start(); });
}

void EngineBridge::ToggleService() {
  Post([](Engine& engine) {
    Server& server = engine.server();
    // Read when the closure runs, so a click queued behind another command goes by the state at
    // that moment, not the one the operator saw.
    if (server.st.ServiceRunning) {
      server.StopService();
    } else {
      server.StartService();
    }
  });
}

void EngineBridge::Shutdown() {
  Post([](Engine& engine) { engine.server().Shutdown(); });
}

// No Post here: the lookup object belongs to the Qt thread, so this method and the two below must
// be called there.
void EngineBridge::RefreshIP() { ipLookup_->Refresh(); }

void EngineBridge::AbandonIpLookup() { ipLookup_->Abandon(); }

void EngineBridge::SetIntranet(bool on) { ipLookup_->SetIntranet(on); }

void EngineBridge::StartServices() {
  Post([](Engine& engine) { engine.services().StartServices(); });
}

void EngineBridge::DisconnectClient(ClientRowRef row) {
  // The qualified name is needed: inside this class a plain DisconnectClient finds the method,
  // which hides the free function that does the work.
  Post([row = std::move(row)](Engine& engine) { tarvelon::DisconnectClient(engine.server(), row); });
}

void EngineBridge::KillClients(const std::string& address, std::vector<ClientRowRef> listedRows) {
  Post([address, listedRows = std::move(listedRows)](Engine& engine) {
    tarvelon::KillClients(engine.server(), address, listedRows);
  });
}

void EngineBridge::FetchSettings(QObject* receiver, std::function<void(SettingsSnapshot)> done) {
  Query<SettingsSnapshot>([](Engine& engine) { return TakeSettings(engine.server()); },
                          receiver, std::move(done));
}

void EngineBridge::StoreSettings(OptionsForm form, QObject* receiver,
                                 std::function<void(bool)> done) {
  Query<bool>([form = std::move(form)](Engine& engine) {
    return StoreOptions(engine.server(), form);
  }, receiver, std::move(done));
}

void EngineBridge::StoreExtendedSettings(ExtendedSettings settings, QObject* receiver,
                                         std::function<void(bool)> done) {
  Query<bool>([settings = std::move(settings)](Engine& engine) {
    return StoreExtendedOptions(engine.server(), settings);
  }, receiver, std::move(done));
}

void EngineBridge::ReloadSettings(QObject* receiver, std::function<void(ExtendedSettings)> done) {
  Query<ExtendedSettings>([](Engine& engine) {
    // Reload and read share one closure, so no other posted work can change the settings between
    // them.
    engine.server().ReloadSettings();
    return engine.server().extended();
  }, receiver, std::move(done));
}

void EngineBridge::FetchCategories(QObject* receiver,
                                   std::function<void(std::vector<CategoryRecord>)> done) {
  Query<std::vector<CategoryRecord>>(
      [](Engine& engine) { return UsedCategories(engine.server()); }, receiver, std::move(done));
}

void EngineBridge::SaveCategory(std::string id, std::string name, bool isPublic,
                                QObject* receiver,
                                std::function<void(std::vector<CategoryRecord>)> done) {
  Query<std::vector<CategoryRecord>>(
      [id = std::move(id), name = std::move(name), isPublic](Engine& engine) {
        return tarvelon::SaveCategory(engine.server(), id, name, isPublic);
      },
      receiver, std::move(done));
}

void EngineBridge::DeleteCategory(std::string id) {
  // Gives no answer, unlike SaveCategory. A FetchCategories called afterwards is queued behind
  // this closure and runs after it.
  Post([id = std::move(id)](Engine& engine) { tarvelon::DeleteCategory(engine.server(), id); });
}

void EngineBridge::Dump(DumpKind kind, int number, QObject* receiver,
                        std::function<void(std::string)> done) {
  Query<std::string>([kind, number](Engine& engine) {
    // Any number is dumped; one beyond the tables shows an empty record.
    const ServerState& st = engine.server().st;
    // Returns a copy of the record, or a default-constructed one: -1 and table.size() both give
    // Record{}, table.size() - 1 gives the last entry. The table is a const reference here, so its
    // type is decayed before value_type is named.
    auto pick = [number](const auto& table) {
      using Record = typename std::decay_t<decltype(table)>::value_type;
      return number >= 0 && number < static_cast<int>(table.size()) ? table[number] : Record{};
    };
    switch (kind) {
      case DumpKind::Chat: return DumpClient(pick(st.ChatClients));
      case DumpKind::Directory: return DumpClient(pick(st.DirClients));
      case DumpKind::Room: return DumpRoom(pick(st.Rooms));
    }
    return std::string();
  }, receiver, std::move(done));
}

void EngineBridge::FetchByteCounters(QObject* receiver, std::function<void(ByteCounters)> done) {
  Query<ByteCounters>([](Engine& engine) {
    return ByteCounters{engine.server().st.ChatBytesRecv, engine.server().st.DirBytesRecv};
  }, receiver, std::move(done));
}

void EngineBridge::ShutdownServices(QObject* receiver, std::function<void(std::string)> done) {
  Query<std::string>([](Engine& engine) { return engine.services().ShutdownServices(); },
                     receiver, std::move(done));
}

}  // namespace tarvelon

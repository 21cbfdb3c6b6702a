#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include "core/asio.h"
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "operations/client_actions.h"
#include "operations/options_store.h"
#include "console/ip_lookup.h"

namespace tarvelon {

class QueuedObserver;

// The one way between the widgets and the engine. The engine runs on its own
// thread; requests go to it as closures posted into its io_context, and what
// it reports comes back as signals delivered on the Qt thread. Everything
// that crosses is a value: no widget ever touches engine state.
class EngineBridge : public QObject {
  Q_OBJECT

 public:
  // `resolver` replaces the IP lookup's name resolution (tests). The lookup
  // runs on the Qt thread and hands its answers to the engine as closures.
  explicit EngineBridge(EngineConfig config, IpLookup::Resolver resolver = {},
                        QObject* parent = nullptr);
  ~EngineBridge() override;

  const EngineConfig& config() const { return config_; }

  // --- Commands (fire and forget) --------------------------------------------
  void Start();  // LoadOptions, then Init
  void ToggleService();
  void Shutdown();
  void RefreshIP();
  void AbandonIpLookup();
  void SetIntranet(bool on);
  void StartServices();
  void DisconnectClient(ClientRowRef row);
  void KillClients(const std::string& address, std::vector<ClientRowRef> listedRows);

  // --- Requests (the answer arrives on the Qt thread; dropped when the
  // receiver is gone by then) -------------------------------------------------
  void FetchSettings(QObject* receiver, std::function<void(SettingsSnapshot)> done);
  void StoreSettings(OptionsForm form, QObject* receiver, std::function<void(bool)> done);
  // The settings of tarvelon.toml: in force at once, and written to the file.
  void StoreExtendedSettings(ExtendedSettings settings, QObject* receiver,
                             std::function<void(bool)> done);
  // tarvelon.toml read again and put in force (Server::ReloadSettings); the
  // answer is what is in force afterwards.
  void ReloadSettings(QObject* receiver, std::function<void(ExtendedSettings)> done);
  void FetchCategories(QObject* receiver, std::function<void(std::vector<CategoryRecord>)> done);
  void SaveCategory(std::string id, std::string name, bool isPublic, QObject* receiver,
                    std::function<void(std::vector<CategoryRecord>)> done);
  void DeleteCategory(std::string id);
  enum class DumpKind { Chat, Directory, Room };
  void Dump(DumpKind kind, int number, QObject* receiver, std::function<void(std::string)> done);
  struct ByteCounters {
    int64_t chat = 0;
    int64_t dir = 0;
  };
  void FetchByteCounters(QObject* receiver, std::function<void(ByteCounters)> done);
  void ShutdownServices(QObject* receiver, std::function<void(std::string)> done);

  // Runs `work` on the engine thread and hands its result to `done` on the
  // Qt thread. The typed requests above are built on it; tests use it to
  // read the engine the same way.
  template <typename R>
  void Query(std::function<R(Engine&)> work, QObject* receiver, std::function<void(R)> done) {
    QPointer<QObject> guard(receiver);
    Post([this, work = std::move(work), guard, done = std::move(done)](Engine& engine) {
      R result = work(engine);
      DeliverToQt([guard, done, result = std::move(result)] {
        if (guard) done(result);
      });
    });
  }
  void Post(std::function<void(Engine&)> work);

 signals:
  void alert(const QString& framedLine, const QString& message, bool box);
  void statusText(const QString& text);
  void listening(const QString& what, const QString& where);
  void indicator(int which, bool checked);
  void startStopButton(const QString& caption, bool visible, bool enabled);
  void optionsDialogVisible(bool visible);
  void shuttingDown();
  void shutdownComplete();
  void clientRowSet(int slot, const QStringList& cells);
  void clientRowRemoved(int slot);
  void ipBox(const QString& text, bool enabled);
  void messageBox(const QString& text);

 private:
  friend class QueuedObserver;
  // Runs `f` on the Qt thread (callable from any thread).
  void DeliverToQt(std::function<void()> f);

  EngineConfig config_;
  asio::io_context io_{1};  // run by the engine thread alone
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<QueuedObserver> observer_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<IpLookup> ipLookup_;
  std::thread thread_;
};

}  // namespace tarvelon

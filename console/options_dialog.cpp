/*
 * Builds the tabbed options window, fills it from a settings snapshot and hands the edits back
 * through EngineBridge. The constructor creates the controls first and asks for the snapshot last;
 * until Load has put the values in, Store does nothing. Tracked edits go through MarkChanged,
 * which enables Apply, while loading_ keeps the filling itself from counting as an edit. OK and
 * Apply both send the whole form by Store, but Refresh, intranet mode and the Services buttons
 * call the bridge at once. Accepting and cancelling both end in done, which abandons the IP lookup
 * and deletes the dialog.
 */
#include "console/options_dialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>

#include "console/category_editor.h"
#include "console/engine_bridge.h"
#include "console/prompter.h"
#include "console/settings_file_page.h"
#include "console/wire_text.h"

namespace tarvelon {

namespace {

struct Tab {
  const char* caption;
  const char* toolTip;
};
// The position here is the tab index and must match the order of built in the constructor. The
// static_assert there compares only the counts, so two swapped entries would still compile and put
// a caption over the wrong page.
constexpr Tab kTabs[] = {
    {"General", "Set up general options"},
    {"Protocols", "Change protocol information"},
    {"Rooms", "Add/Delete/Edit Rooms"},
    {"Server", "Change/set the connection info"},
    {"Categories", "Edit Category Information"},
    {"Advanced", "Settings of tarvelon.toml: limits against hostile clients, dialect, web, TLS"},
};

QLabel* Note(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// A text with a standard icon beside it.
QWidget* IconNote(QStyle::StandardPixmap icon, const QString& text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* iconLabel = new QLabel(box);
  iconLabel->setPixmap(box->style()->standardIcon(icon).pixmap(32, 32));
  iconLabel->setAlignment(Qt::AlignTop);
  layout->addWidget(iconLabel);
  layout->addWidget(Note(text, box), 1);
  return box;
}

}  // namespace

OptionsDialog::OptionsDialog(EngineBridge& bridge, Prompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      bridge_(bridge),
      prompter_(prompter) {
  setObjectName("frmOptions");
  setWindowTitle("Options");
  // The dialog deletes itself once closed, so it must be created with new, and the caller must not
  // use its pointer after that.
  setAttribute(Qt::WA_DeleteOnClose);

  tabs_ = new QTabBar(this);
  tabs_->setObjectName("tbsOptions");
  tabs_->setExpanding(false);
  pages_ = new QStackedWidget(this);
  categories_ = new CategoryEditor(bridge_, this);
  settingsFile_ = new SettingsFilePage(this);
  connect(settingsFile_, &SettingsFilePage::edited, this, &OptionsDialog::MarkChanged);
  // The answer replaces whatever was typed on this page and not yet stored. SettingsFilePage::Load
  // blocks its controls' signals, so a reload does not enable Apply; if Apply was already enabled,
  // it stays so.
  connect(settingsFile_, &SettingsFilePage::reloadRequested, this, [this] {
    bridge_.ReloadSettings(this, [this](ExtendedSettings settings) { settingsFile_->Load(settings); });
  });
  // The builders also set the member pointers to the controls, which have no initial value. They
  // must therefore run before anything that touches those members, Load above all.
  QWidget* built[] = {BuildGeneralPage(), BuildProtocolsPage(), BuildRoomsPage(),
                      BuildServerPage(), categories_, settingsFile_};
  static_assert(std::size(built) == std::size(kTabs));
  for (int i = 0; i < static_cast<int>(std::size(kTabs)); ++i) {
    tabs_->addTab(kTabs[i].caption);
    tabs_->setTabToolTip(i, kTabs[i].toolTip);
    auto* page = new QWidget(pages_);
    page->setObjectName(QString("picOptions%1").arg(i));
    auto* pageLayout = new QVBoxLayout(page);
    // Adding the built widget to this layout moves it from the dialog to the numbered page.
    // Disabling that page in ShowPage then disables the controls inside it as well.
    pageLayout->addWidget(built[i]);
    pages_->addWidget(page);
    pageList_.push_back(page);
  }
  // Connected after the loop because QTabBar makes the first added tab current and reports it,
  // which would call ShowPage while pageList_ is still empty. The explicit ShowPage(0) further
  // down sets the starting state instead.
  connect(tabs_, &QTabBar::currentChanged, this, &OptionsDialog::ShowPage);

  auto* product = new QLabel("tarvelon<b>Server</b>", this);
  QFont productFont = product->font();
  productFont.setPointSizeF(productFont.pointSizeF() * 1.5);
  product->setFont(productFont);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("cmdOK");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cmdCancel");
  apply_ = new QPushButton("Apply", this);
  apply_->setObjectName("cmdApply");
  apply_->setEnabled(false);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text box
  // would press one. Switching it off on these three keeps Enter from storing or closing the
  // dialog.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  apply_->setAutoDefault(false);
  // Store has to come before accept, since accept leads to done and the end of the controls it
  // reads. OK stores even when nothing was edited; it does not look at optionsChanged_.
  connect(ok, &QPushButton::clicked, this, [this] {
    Store();
    accept();
  });
  // Cancel only closes. What has already gone to the bridge, such as an earlier Apply or a click
  // on the intranet box, is not taken back.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, &OptionsDialog::Apply);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(product);
  bottom->addStretch(1);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  bottom->addWidget(apply_);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->addWidget(tabs_);
  layout->addWidget(pages_, 1);
  layout->addSpacing(8);
  layout->addLayout(bottom);
  // The window keeps to the layout's size hint and cannot be resized by the operator.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ShowPage(0);

  // Keys pressed anywhere in the dialog reach the dialog first (Ctrl+Tab).
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

  // The bridge decides both the text and the lock of the address box. Connected before the
  // settings are fetched, so that an address announced while loading is not missed.
  connect(&bridge_, &EngineBridge::ipBox, this, [this](const QString& text, bool enabled) {
    ip_->setText(text);
    ip_->setEnabled(enabled);
  });
  // Last step, because the callback writes to nearly all the controls made above. The window can
  // be on screen with empty controls until it runs.
  bridge_.FetchSettings(this, [this](const SettingsSnapshot& settings) { Load(settings); });
}

// Listens to clicked rather than toggled: setChecked does not emit clicked, so only the operator's
// action marks a change. An untracked box leaves Apply as it is, but Store reads it all the same.
QCheckBox* OptionsDialog::Check(QWidget* parent, const char* name, const char* caption,
                                bool tracked) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  if (tracked) connect(box, &QCheckBox::clicked, this, &OptionsDialog::MarkChanged);
  return box;
}

// textChanged fires for setText too, unlike clicked on a check box. This is why MarkChanged needs
// the loading_ guard while Load fills the tracked boxes.
QLineEdit* OptionsDialog::Text(QWidget* parent, const char* name, bool tracked) {
  auto* text = new QLineEdit(parent);
  text->setObjectName(name);
  if (tracked) connect(text, &QLineEdit::textChanged, this, &OptionsDialog::MarkChanged);
  return text;
}

QWidget* OptionsDialog::BuildGeneralPage() {
  auto* page = new QWidget(this);

  auto* limits = new QGroupBox("Limits", page);
  // The three limits are free text with no validator. Store passes them on as typed, in the form's
  // own string fields, and does not turn them into numbers here.
  maxDir_ = Text(limits, "txtMaxDir", true);
  maxChat_ = Text(limits, "txtMaxChat", true);
  maxRooms_ = Text(limits, "txtMaxRooms", true);
  for (QLineEdit* box : {maxDir_, maxChat_, maxRooms_}) box->setMaximumWidth(80);
  auto* limitsForm = new QFormLayout;
  limitsForm->addRow("Maximum users using the directory:", maxDir_);
  limitsForm->addRow("Maximum users chatting:", maxChat_);
  limitsForm->addRow("Maximum rooms:", maxRooms_);
  auto* limitsLayout = new QVBoxLayout(limits);
  limitsLayout->addLayout(limitsForm);
  limitsLayout->addWidget(IconNote(QStyle::SP_MessageBoxInformation,
                                   "Tip: The more users you allow here, the slower your server "
                                   "will be.",
                                   limits));

  auto* options = new QGroupBox("Options", page);
  version_ = Check(options, "cVersion", "Generate Version Replies For MSN Chat", true);
  showServices_ = Check(options, "cShowServices", "Show Services in all channels", true);
  subscriber_ = Check(options, "cSubscriber", "Use Subscriber Mode (+S) [IRC8/IRCX]", true);
  auto* optionsLayout = new QVBoxLayout(options);
  optionsLayout->addWidget(version_);
  optionsLayout->addWidget(showServices_);
  optionsLayout->addWidget(subscriber_);
  optionsLayout->addStretch(1);

  auto* tools = new QGroupBox("Tools", page);
  auto* motd = new QPushButton("Edit Message of the Day", tools);
  motd->setObjectName("cmdMOTD");
  auto* stopServices = new QPushButton("Shutdown Services", tools);
  stopServices->setObjectName("cmdStopServices");
  auto* startServices = new QPushButton("Start Services", tools);
  startServices->setObjectName("cmdStartServices");
  for (QPushButton* button : {motd, stopServices, startServices}) button->setAutoDefault(false);
  auto* toolsLayout = new QVBoxLayout(tools);
  toolsLayout->addWidget(motd);
  toolsLayout->addWidget(stopServices);
  toolsLayout->addWidget(startServices);
  toolsLayout->addStretch(1);
  connect(motd, &QPushButton::clicked, this, [this] {
    // The desktop's text editor, without waiting for it.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(bridge_.config().dataFolder + "/motd.txt")));
  });
  connect(startServices, &QPushButton::clicked, this, [this] { bridge_.StartServices(); });
  connect(stopServices, &QPushButton::clicked, this, [this] {
    // The callback gets the text to show; an empty one means there is nothing to tell the
    // operator, and no box appears.
    bridge_.ShutdownServices(this, [this](const std::string& text) {
      if (!text.empty()) prompter_.Inform(this, kBoxTitle, FromWire(text));
    });
  });

  auto* names = new QGroupBox("Settings", page);
  longName_ = Text(names, "txtLongName", true);
  longName_->setToolTip(
      "The name of the server used in identification to the user. Can contain spaces.");
  shortDir_ = Text(names, "txtShortDir", true);
  shortDir_->setToolTip(
      "The name used in communication with the directory server. Must not contain spaces.");
  shortChat_ = Text(names, "txtShortChat", true);
  shortChat_->setToolTip(
      "The name used in communication with the chat server. Must not contain spaces.");
  auto* namesForm = new QFormLayout(names);
  namesForm->addRow("Server Name (Full):", longName_);
  namesForm->addRow("Directory Server Name (Short):", shortDir_);
  namesForm->addRow("Chat Server Name (Short):", shortChat_);

  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(limits, 0, 0);
  grid->addWidget(options, 0, 1);
  grid->addWidget(names, 1, 0);
  grid->addWidget(tools, 1, 1);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  return page;
}

QWidget* OptionsDialog::BuildProtocolsPage() {
  auto* page = new QWidget(this);
  auto* protocols = new QGroupBox("Protocol Options", page);
  irc8_ = Check(protocols, "cIRC8", "Enable IRC8 (MSN Chat 4.5)", false);
  irc7_ = Check(protocols, "cIRC7", "Enable IRC7 (MSN Chat 4.2 and MSN Chat 4.5)", true);
  irc5_ = Check(protocols, "cIRC5", "Enable IRC5 (MSN Chat 3.0 and 4.0)", true);
  ircx_ = Check(protocols, "cIRCX", "Enable IRCX", true);
  auto* protocolsLayout = new QVBoxLayout(protocols);
  for (QCheckBox* box : {irc8_, irc7_, irc5_, ircx_}) protocolsLayout->addWidget(box);
  protocolsLayout->addWidget(Note(
      "IRC8 clients are always accepted: IRC8 is what current MSN Chat controls speak, so "
      "switching off the older versions never locks them out. The IRC8 box is saved with the "
      "settings but has no effect.",
      protocols));

  auto* auth = new QGroupBox("Authentication", page);
  ntlm_ = Check(auth, "cNTLM", "Emulate NTLM Challenges (MSN Chat Admin Client)", false);
  gateKeeper_ = Check(auth, "cEmuGate", "Emulate GateKeeper Challenges (MSN Chat Client)", true);
  auto* authLayout = new QVBoxLayout(auth);
  authLayout->addWidget(Note(
      "Some IRC clients can authenticate on IRCX servers that support authentication. In order "
      "to allow these clients, we emulate the authentication they need. If you do not enable a "
      "certain authentication, the client will be told to abort authentication. Some clients "
      "will not connect without authentication. For the MSN Chat Client, make sure GateKeeper "
      "authentication is enabled.",
      auth));
  authLayout->addWidget(ntlm_);
  authLayout->addWidget(gateKeeper_);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(protocols);
  layout->addWidget(auth);
  layout->addStretch(1);
  return page;
}

QWidget* OptionsDialog::BuildRoomsPage() {
  auto* page = new QWidget(this);
  page->setObjectName("ctlRoomEdit");
  auto* frame = new QGroupBox("Room Editor", page);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->addWidget(IconNote(QStyle::SP_MessageBoxWarning,
                                  "I have not implemented this yet! Sorry! Later on, this page "
                                  "will show and set all the properties and modes of a room.",
                                  frame));
  frameLayout->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame);
  return page;
}

QWidget* OptionsDialog::BuildServerPage() {
  auto* page = new QWidget(this);
  auto* address = new QGroupBox("IP Address", page);
  // Untracked, because the ipBox signal can change this text at times when the operator has edited
  // nothing, and that would enable Apply. A typed address is still picked up by Store.
  ip_ = Text(address, "txtIP", false);
  refresh_ = new QPushButton("Refresh", address);
  refresh_->setObjectName("cmdRefresh");
  refresh_->setAutoDefault(false);
  connect(refresh_, &QPushButton::clicked, this, [this] { bridge_.RefreshIP(); });
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Your IP Address Is:", address));
  row->addWidget(ip_, 1);
  row->addWidget(refresh_);
  auto* addressLayout = new QVBoxLayout(address);
  addressLayout->addLayout(row);
  addressLayout->addWidget(Note(
      "This is the address that the directory server gives to clients. If it is wrong, you may "
      "type the right one in, or press Refresh to download it again.",
      address));

  auto* other = new QGroupBox("Other Options", page);
  intranet_ = Check(other, "cIntranet", "Enable Intranet Mode", false);
  // Intranet mode goes to the bridge at the click instead of waiting for OK or Apply, and so the
  // box is created untracked.
  connect(intranet_, &QCheckBox::clicked, this, &OptionsDialog::OnIntranetClicked);
  auto* otherLayout = new QVBoxLayout(other);
  otherLayout->addWidget(intranet_);
  otherLayout->addWidget(Note(
      "If you run the server on a LAN or an intranet, it can use the machine's internal "
      "address. The address box and Refresh are then locked.",
      other));

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(address);
  layout->addWidget(other);
  layout->addStretch(1);
  layout->addWidget(IconNote(QStyle::SP_MessageBoxInformation,
                             "For security, the contents of this page are not saved. If you exit "
                             "the server, you will have to resetup your IP address information "
                             "(if needed).",
                             page));
  return page;
}

// Runs when the bridge delivers the snapshot. It centres the window, fills the controls with
// change tracking held off, and then opens the way for Store.
void OptionsDialog::Load(const SettingsSnapshot& settings) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    QSize size = sizeHint();
    // Uses the size hint rather than the current size, which may not be settled yet. On a free
    // area of 1920 by 1040 at the origin the centre is (959, 519), so a hint of 600 by 500 puts
    // the corner at (659, 269).
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  // From here until it is cleared, MarkChanged ignores the textChanged signals that the setText
  // calls below cause.
  loading_ = true;
  const ServerOptions& o = settings.options;
  version_->setChecked(o.VersionReplies);
  showServices_->setChecked(o.ShowServices);
  subscriber_->setChecked(o.SubscriberMode);
  irc8_->setChecked(o.EnableIRC8);
  irc7_->setChecked(o.EnableIRC7);
  irc5_->setChecked(o.EnableIRC5);
  ircx_->setChecked(o.EnableIRCX);
  ntlm_->setChecked(o.EmulateNTLM);
  gateKeeper_->setChecked(o.EmulateGateKeeper);
  maxDir_->setText(QString::number(o.MaxDir));
  maxChat_->setText(QString::number(o.MaxChat));
  maxRooms_->setText(QString::number(o.MaxRooms));
  longName_->setText(FromWire(o.LongName));
  shortDir_->setText(FromWire(o.ShortDir));
  shortChat_->setText(FromWire(o.ShortChat));
  // setText leaves the cursor at the end, which would scroll a long name so that its beginning is
  // hidden.
  for (QLineEdit* box : {longName_, shortDir_, shortChat_}) box->setCursorPosition(0);
  // With no address known yet, the bridge is asked to find one. The box is then filled through
  // ipBox, not here.
  if (!settings.serverIP.empty()) {
    ip_->setText(FromWire(settings.serverIP));
  } else {
    bridge_.RefreshIP();
  }
  if (settings.intranetMode) {
    intranet_->setChecked(true);
    // setChecked emits no clicked signal, so the handler is called by hand; without it Refresh
    // would stay enabled under a ticked box. When the mode is off nothing is needed, as Refresh
    // starts enabled.
    OnIntranetClicked(true);
  }
  settingsFile_->Load(settings.extended);
  // The flags are settled before the signal goes out, so a receiver of loaded() finds isLoaded()
  // true and optionsChanged() false.
  optionsChanged_ = false;
  apply_->setEnabled(false);
  loading_ = false;
  loaded_ = true;
  emit loaded();
}

// Does not compare with the stored values: typing a character and deleting it again still counts
// as a change.
void OptionsDialog::MarkChanged() {
  if (loading_) return;
  optionsChanged_ = true;
  apply_->setEnabled(true);
}

// Only Refresh is locked here. The address box is enabled or disabled by the ipBox signal, so the
// two controls follow different paths.
void OptionsDialog::OnIntranetClicked(bool checked) {
  refresh_->setEnabled(!checked);
  bridge_.SetIntranet(checked);
}

void OptionsDialog::Store() {
  // Before Load the boxes are unticked and the texts empty. Pressing OK that early must not
  // overwrite the real settings with those blanks, so it just closes the dialog.
  if (!loaded_) return;
  OptionsForm form;
  ServerOptions& o = form.options;
  o.EmulateGateKeeper = gateKeeper_->isChecked();
  o.EnableIRC5 = irc5_->isChecked();
  o.EnableIRC7 = irc7_->isChecked();
  o.EnableIRC8 = irc8_->isChecked();
  o.EnableIRCX = ircx_->isChecked();
  o.LongName = ToWire(longName_->text());
  o.ShortChat = ToWire(shortChat_->text());
  o.ShortDir = ToWire(shortDir_->text());
  o.EmulateNTLM = ntlm_->isChecked();
  o.VersionReplies = version_->isChecked();
  o.ShowServices = showServices_->isChecked();
  o.SubscriberMode = subscriber_->isChecked();
  // The limits travel as text beside the options; MaxDir, MaxChat and MaxRooms inside form.options
  // are not filled in here.
  form.maxDir = ToWire(maxDir_->text());
  form.maxChat = ToWire(maxChat_->text());
  form.maxRooms = ToWire(maxRooms_->text());
  form.ipText = ToWire(ip_->text());
  form.intranetMode = intranet_->isChecked();
  // Two separate requests, one for the main options and one for the tarvelon.toml page. Their
  // results are not used, so neither Apply nor OK waits for an answer. The form is moved away and
  // must not be read after this call.
  bridge_.StoreSettings(std::move(form), this, [](bool) {});
  bridge_.StoreExtendedSettings(settingsFile_->Values(), this, [](bool) {});
}

void OptionsDialog::Apply() {
  Store();
  apply_->setEnabled(false);
  optionsChanged_ = false;
}

// Reached from a tab click, from Ctrl+Tab and from other code. The index must be a valid page,
// since any other value would leave all pages disabled.
void OptionsDialog::ShowPage(int index) {
  // Only the page of the selected tab is shown and enabled.
  for (int i = 0; i < static_cast<int>(pageList_.size()); ++i) pageList_[i]->setEnabled(i == index);
  pages_->setCurrentIndex(index);
  // Changing the tab emits currentChanged, which enters ShowPage again with the same index. By
  // then the tab already matches, so the second pass stops here.
  if (tabs_->currentIndex() != index) tabs_->setCurrentIndex(index);
}

// QDialog routes accept, reject and the window's close button through done. unloaded_ makes the
// clean-up run once even if done is called again.
void OptionsDialog::done(int result) {
  QDialog::done(result);
  if (unloaded_) return;
  unloaded_ = true;
  // wsIP belongs to the dialog: unloading it abandons a running lookup.
  bridge_.AbandonIpLookup();
  // Deletion waits for the event loop, so the handler that led here, such as the one of OK, can
  // still return through a live object.
  deleteLater();
}

// Returns true when the key was used up. The modifiers must be exactly Ctrl, so Ctrl+Shift+Tab and
// the like take their usual course.
bool OptionsDialog::HandleCtrlTab(QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::ControlModifier) return false;
  // The remainder wraps from the last tab to the first: with six tabs, index 5 gives 6 % 6 = 0.
  ShowPage((tabs_->currentIndex() + 1) % tabs_->count());
  return true;
}

// Serves the case where the dialog itself has the focus; eventFilter covers its child widgets.
void OptionsDialog::keyPressEvent(QKeyEvent* event) {
  if (HandleCtrlTab(event)) return;
  QDialog::keyPressEvent(event);
}

// Returning true stops the key before the child sees it, so a text box cannot use the Tab and one
// press moves one page. The filter sits on the children that existed at the end of the
// constructor; a widget created later needs its own installEventFilter call.
bool OptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (HandleCtrlTab(event)) return true;
  return QDialog::eventFilter(watched, event);
}

}  // namespace tarvelon

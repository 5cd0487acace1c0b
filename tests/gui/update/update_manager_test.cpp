// The update manager against the loopback HTTPS server of the updater tests: silent automatic
// checks, manual checks reporting every outcome, the update dialog, a cancelled download and a
// completed staging reaching the hand-over. Set TESSARIN_SHOTS_DIR to save the dialogs as PNG.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "../../updater/fixture.hpp"
#include "coilwork/gui/update/update_dialog.hpp"
#include "coilwork/gui/update/update_manager.hpp"
#include "coilwork/gui/update/update_workers.hpp"
#include "coilwork/updater/core.hpp"
#include "gui_test_support.hpp"

namespace coilwork::gui {
namespace {

using testing::ensure_app;
using testing::spin_until;
namespace fs = std::filesystem;
using fs::path;

// What a modal window showed.
struct Seen {
  QString kind;  // "information", "warning", "critical", "update", "progress"
  QString title;
  QString text;
  QString informative;
  QStringList buttons;
};

void save_shot(QWidget* w, const char* name) {
  const char* dir = std::getenv("TESSARIN_SHOTS_DIR");
  if (!dir || !*dir) return;
  QApplication::processEvents();
  w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

class UpdateManagerTest : public updater_test::UpdateTest {
 protected:
  void SetUp() override {
    ensure_app();
    UpdateTest::SetUp();
    setenv("TESSARIN_UPDATE_DEV", "1", 1);
    window = std::make_unique<QMainWindow>();
    window->resize(900, 600);
    window->show();
    manager = new UpdateManager(window.get());
    manager->set_platform_supported(true);
    manager->set_apply_function([this](const updater::PreparedUpdate& p) {
      if (apply_error) throw std::runtime_error("powershell.exe not found");
      applied_plan = p.plan_path.value_or(path()).string();
    });
    manager->set_quit_function([this] { quit_called = true; });
    // Every modal box is recorded and answered by the next entry of `answers`.
    responder.setInterval(20);
    QObject::connect(&responder, &QTimer::timeout, [this] { respond(); });
    responder.start();
  }
  void TearDown() override {
    responder.stop();
    window.reset();
    UpdateTest::TearDown();
  }

  void respond() {
    QWidget* modal = QApplication::activeModalWidget();
    // Dialogs live on the stack, so a new one may reuse an old one's address: each is marked.
    if (!modal || modal->property("answered").toBool()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Seen s;
      s.kind = box->icon() == QMessageBox::Warning    ? "warning"
               : box->icon() == QMessageBox::Critical ? "critical"
                                                      : "information";
      s.title = box->windowTitle();
      s.text = box->text();
      s.informative = box->informativeText();
      for (auto* b : box->buttons()) s.buttons << b->text();
      seen.push_back(s);
      modal->setProperty("answered", true);
      if (s.title == "Ready to Install") save_shot(box, "ready_to_install");
      if (s.text.contains("package manager")) save_shot(box, "package_managed");
      const QString answer = answers.empty() ? QString() : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      for (auto* b : box->buttons())
        if (b->text() == answer) return b->click();
      box->close();
      return;
    }
    if (auto* dialog = qobject_cast<UpdateAvailableDialog*>(modal)) {
      Seen s{"update", dialog->windowTitle(), {}, {}, {}};
      for (auto* label : dialog->findChildren<QLabel*>()) s.text += label->text() + "\n";
      if (dialog->notes_view()) s.informative = dialog->notes_view()->toPlainText();
      for (auto* b : dialog->findChildren<QPushButton*>()) s.buttons << b->text();
      seen.push_back(s);
      modal->setProperty("answered", true);
      save_shot(dialog, info_mandatory ? "update_available_mandatory" : "update_available");
      const QString answer = answers.empty() ? QString() : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == answer) return b->click();
      dialog->close();
    }
  }

  // Installs 0.6.7 and publishes `version` with a delta of two files.
  void publish_update(const std::string& version, nlohmann::json extra = {}) {
    install_version({{"Tessarin.exe", "exe 0.6.7"}, {"_internal/a.dll", "a"}}, "0.6.7");
    if (!extra.is_object()) extra = nlohmann::json::object();
    extra["pub_date"] = "2026-12-01";
    extra["notes"] =
        "## What's new\n\n* **Faster** quadsalt folds\n* G-quadruplex cartoons in the export\n\n"
        "[Release notes](https://example.org/notes)";
    info_mandatory = extra.value("mandatory", false);
    publish({{"Tessarin.exe", "exe " + version},
             {"_internal/a.dll", std::string(400000, 'a')},
             {"_internal/b.dll", std::string(300000, 'b')}},
            version, extra);
  }

  bool idle() const { return !manager->check_running() && !manager->download_running(); }
  void run_check(bool manual) {
    manager->check(manual);
    ASSERT_TRUE(spin_until([&] { return idle(); }, 30000));
    testing::spin_events(100);
  }

  std::unique_ptr<QMainWindow> window;
  UpdateManager* manager = nullptr;
  QTimer responder;
  std::vector<Seen> seen;
  std::vector<QString> answers;
  std::string applied_plan;
  bool apply_error = false;
  bool quit_called = false;
  bool info_mandatory = false;
};

TEST_F(UpdateManagerTest, AutomaticChecksStaySilent) {
  publish_update("0.6.7");  // nothing newer
  run_check(false);
  EXPECT_TRUE(seen.empty());

  publish_update("9.9.0");
  updater::skip_version("9.9.0");
  run_check(false);
  EXPECT_TRUE(seen.empty());
  // Unreachable server: silent as well.
  setenv("TESSARIN_UPDATE_BASE_URL", "https://localhost:1", 1);
  run_check(false);
  EXPECT_TRUE(seen.empty());
  // Not on a supported platform: nothing at all; a manual check says why.
  manager->set_platform_supported(false);
  run_check(false);
  EXPECT_TRUE(seen.empty());
  run_check(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Tessarin — Software Update");
  EXPECT_EQ(seen[0].text, UpdateManager::unsupported_platform_text());
#if defined(__linux__)
  // The truth on this system: no self-update here, and what to do instead.
  EXPECT_FALSE(seen[0].text.contains("Windows"));
  EXPECT_FALSE(seen[0].text.contains("macOS"));
  EXPECT_TRUE(seen[0].text.contains("package manager"));
#endif
  // Without a server, that is what any system is told.
  setenv("TESSARIN_UPDATE_BASE_URL", "https://EXAMPLE-CHANGE-ME", 1);
  run_check(true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].text,
            "No update server is configured in this build, so Tessarin cannot check for updates.");
}

TEST_F(UpdateManagerTest, APackageInstallationLeavesUpdatesToThePackageManager) {
  publish_update("9.9.0");
  manager->set_package_managed(true);
  run_check(false);
  EXPECT_TRUE(seen.empty());
  run_check(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "information");
  EXPECT_EQ(seen[0].title, "Tessarin — Software Update");
  EXPECT_EQ(seen[0].text.toStdString(), updater::PACKAGE_MANAGED_MESSAGE);
}

TEST_F(UpdateManagerTest, AForgedAnnouncementIsNeverOffered) {
  publish_update("9.9.0");
  updater_test::stranger_key().sign(latest_file());
  run_check(false);
  EXPECT_TRUE(seen.empty());
  run_check(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Update check failed");
  EXPECT_TRUE(seen[0].text.contains("which this program does not trust"))
      << seen[0].text.toStdString();
}

TEST_F(UpdateManagerTest, SkippedVersionsReturnOnManualChecksAndWhenMandatory) {
  publish_update("9.9.0");
  updater::skip_version("9.9.0");
  answers = {"Later"};
  run_check(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "update");
  publish_update("9.9.0", {{"mandatory", true}});
  run_check(false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].text.indexOf("This is a required update."), -1);
  EXPECT_EQ(seen[1].buttons, QStringList{"Download && Install"});
}

TEST_F(UpdateManagerTest, ManualChecksReportEveryOutcome) {
  publish_update("0.6.7");
  run_check(true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, "information");
  EXPECT_EQ(seen[0].title, "Tessarin — Software Update");
  EXPECT_EQ(seen[0].text, "You're up to date (v0.6.7).");
  EXPECT_EQ(window->statusBar()->currentMessage(), "Checking for updates…");

  setenv("TESSARIN_UPDATE_BASE_URL", "https://localhost:1", 1);
  run_check(true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].kind, "warning");
  EXPECT_EQ(seen[1].title, "Update check failed");
  EXPECT_TRUE(
      seen[1].text.startsWith("Could not reach the update server.\n\nGET https://localhost:1/"))
      << seen[1].text.toStdString();

  setenv("TESSARIN_UPDATE_BASE_URL", server->base().c_str(), 1);
  publish_update("9.9.0");
  answers = {"Skip This Version"};
  run_check(true);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].kind, "update");
  EXPECT_EQ(seen[2].title, "Tessarin — Software Update");
  EXPECT_NE(seen[2].text.indexOf("A new version of Tessarin is available — v9.9.0"), -1);
  EXPECT_NE(seen[2].text.indexOf("You have v0.6.7.   Released 2026-12-01."), -1);
  EXPECT_EQ(seen[2].text.indexOf("required"), -1);
  EXPECT_EQ(seen[2].buttons, (QStringList{"Skip This Version", "Later", "Download && Install"}));
  EXPECT_TRUE(seen[2].informative.contains("Faster quadsalt folds"));  // Markdown rendered
  EXPECT_FALSE(seen[2].informative.contains("**"));
  EXPECT_TRUE(updater::is_skipped("9.9.0"));

  // Not configured, or neither installed nor opted in.
  setenv("TESSARIN_UPDATE_BASE_URL", "https://EXAMPLE-CHANGE-ME", 1);
  run_check(true);
  EXPECT_EQ(seen.back().text,
            "No update server is configured in this build, so Tessarin cannot check for updates.");
  setenv("TESSARIN_UPDATE_BASE_URL", server->base().c_str(), 1);
  unsetenv("TESSARIN_UPDATE_DEV");
  run_check(true);
  EXPECT_EQ(seen.back().text,
            "Auto-update runs from an installed build.\nYou're running from source — pull the "
            "repo instead.");
}

TEST_F(UpdateManagerTest, ACancelledDownloadFinishesTheFileAndWritesNoPlan) {
  publish_update("9.9.0");
  // The first blob is slow, so the cancel arrives while it downloads.
  const auto first = updater::hash_file(tmp / "release-9.9.0" / "Tessarin.exe");
  server->fault("/blobs/" + first, "slow", 1, "&delay=1.5");
  answers = {"Download && Install"};
  manager->check(true);
  ASSERT_TRUE(spin_until([&] { return manager->progress_dialog() != nullptr; }, 30000));
  QProgressDialog* dialog = manager->progress_dialog();
  EXPECT_EQ(dialog->windowTitle(), "Downloading v9.9.0");
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(spin_until([&] { return dialog->labelText().startsWith("Downloading…"); }, 10000));
  save_shot(dialog, "download_progress");
  // A second manual check meanwhile says a download is running.
  manager->check(true);
  QPushButton* cancel = dialog->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  ASSERT_TRUE(spin_until([&] { return idle(); }, 30000));
  testing::spin_events(100);
  EXPECT_EQ(manager->progress_dialog(), nullptr);
  EXPECT_EQ(window->statusBar()->currentMessage(), "Update cancelled");
  EXPECT_FALSE(fs::exists(updater::staging_root() / "9.9.0" / "plan.json"));
  EXPECT_TRUE(fs::exists(updater::staging_root() / "9.9.0" / "blobs" / first));
  bool saw_busy = false;
  for (const auto& s : seen) saw_busy |= s.text == "An update is already downloading.";
  EXPECT_TRUE(saw_busy);
}

TEST_F(UpdateManagerTest, ACompletedStagingReachesTheHandOver) {
  publish_update("9.9.0");
  answers = {"Download && Install", "Later"};
  run_check(true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].title, "Ready to Install");
  EXPECT_EQ(seen[1].text, "Tessarin v9.9.0 has been downloaded.");
  EXPECT_EQ(seen[1].informative,
            "Downloaded as incremental update. The app will close and reopen to finish "
            "installing.");
  EXPECT_EQ(seen[1].buttons.size(), 2);
  EXPECT_TRUE(applied_plan.empty());  // Later: keeps running
  EXPECT_FALSE(quit_called);

  // Restart Now: the hand-over and quitting; the staged files are reused.
  server->reset();
  answers = {"Download && Install", "Restart Now"};
  run_check(true);
  EXPECT_EQ(applied_plan, (updater::staging_root() / "9.9.0" / "plan.json").string());
  EXPECT_TRUE(quit_called);
  for (const auto& p : server->requested()) EXPECT_FALSE(p.starts_with("/blobs/")) << p;

  // An applier that cannot start is reported and the application keeps running.
  quit_called = false;
  apply_error = true;
  answers = {"Download && Install", "Restart Now"};
  run_check(true);
  EXPECT_EQ(seen.back().kind, "critical");
  EXPECT_EQ(seen.back().title, "Update failed");
  EXPECT_EQ(seen.back().text, "Could not start the installer.\n\npowershell.exe not found");
  EXPECT_FALSE(quit_called);
}

TEST_F(UpdateManagerTest, AFailedDownloadIsReported) {
  publish_update("9.9.0");
  fs::remove_all(server->root / "blobs");
  answers = {"Download && Install"};
  run_check(true);
  // Blob retries wait 2 s and 4 s before the failure arrives.
  ASSERT_TRUE(spin_until([&] { return seen.size() >= 2; }, 30000));
  EXPECT_EQ(seen[1].kind, "warning");
  EXPECT_EQ(seen[1].title, "Download failed");
  EXPECT_TRUE(seen[1].text.startsWith("The update could not be downloaded.\n\ndownload https://"));
  EXPECT_EQ(manager->progress_dialog(), nullptr);
}

TEST_F(UpdateManagerTest, AnInstallerOfUnknownSizeShowsABusyBar) {
  auto installer = publish_installer(std::string(600000, 'I'));
  installer.erase("size");
  publish_update("9.9.0", {{"installer", installer}, {"mandatory", true}});
  server->fault("/installers/setup.exe", "nolength", 1, "&delay=1");
  answers = {"Download && Install", "Later"};
  bool busy = false;
  manager->check(true);
  spin_until(
      [&] {
        if (auto* d = manager->progress_dialog(); d && d->maximum() == 0) busy = true;
        return seen.size() >= 2 && idle();
      },
      30000);
  EXPECT_TRUE(busy);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].informative,
            "Downloaded as full installer. The app will close and reopen to finish installing.");
}

}  // namespace
}  // namespace coilwork::gui

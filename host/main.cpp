// qfxhost: a small XMPP desktop client that loads the file-transfer plug-in.
// See docs/host.md for the options and the headless automation.
#include <QApplication>
#include <QDialog>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "host/Automation.h"
#include "host/HostApp.h"
#include "host/HostOptions.h"
#include "host/LoginDialog.h"
#include "util/AccountStore.h"
#include "util/Registry.h"

namespace {

// Returns nullopt only when the variable is unset; a variable that is set but empty comes back as
// an empty string. ParseHostOptions receives it as its environment lookup.
std::optional<std::string> Env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// Reads the file in binary mode, so every byte comes back unchanged, including any trailing
// newline. A path that cannot be opened throws invalid_argument, which main reports together with
// the usage text before exiting with code 2.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument("cannot read the password file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A password saved by an earlier run fills in what the command line left out.
void FillFromStore(qfx::HostOptions& o) {
    // Runs only when a JID is known and no password was given, so a password supplied on the
    // command line or through the environment is never replaced.
    if (o.jid.empty() || o.password) {
        return;
    }
    try {
        auto registry = qfx::Registry::OpenDefault();
        if (auto saved = qfx::ReadHostAccount(*registry, o.jid)) {
            o.password = saved->password;
            // Server host and IP are taken from the saved record together, and only when neither
            // was given, so a partial command-line choice is never mixed with stored values.
            if (o.serverHost.empty() && o.serverIp.empty()) {
                o.serverHost = saved->serverHost;
                o.serverIp = saved->serverIp;
            }
            if (o.port == 0) {
                o.port = saved->serverPort;
            }
        }
    } catch (const std::exception& e) {
        // A store that cannot be read is reported but not fatal; main then falls back to the login
        // dialog, or to the automation error when no password is known.
        std::fprintf(stderr, "qfxhost: cannot read the saved accounts: %s\n", e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    qfx::HostOptions options;
    try {
        // argv[0] is skipped, so the parser sees only the user's arguments.
        options = qfx::ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), Env,
                                        ReadWholeFile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qfxhost: %s\n%s", e.what(), qfx::HostUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(qfx::HostUsage().c_str(), stdout);
        return 0;
    }
    // Headless mode always forces the offscreen platform, while automation does so only when the
    // user has not picked a platform. This must happen before QApplication is built, because the
    // platform is chosen at construction.
    if (options.headless ||
        (options.automation && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt would read our options too ("--plugin" is one of its own): it gets
    // only the program name.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("qfxhost"));
    // Closing a window, such as the login dialog, must not end the event loop; quitting goes only
    // through the two quitRequested signals.
    QApplication::setQuitOnLastWindowClosed(false);

    FillFromStore(options);
    if (options.jid.empty() || !options.password) {
        if (options.automation) {
            std::fprintf(stderr,
                         "qfxhost: automation needs --jid and a password (--password-file or "
                         "$QFX_PASSWORD)\n");
            return 2;
        }
        qfx::LoginDialog login(options);
        // Cancelling the dialog exits with 0, like --help.
        if (login.exec() != QDialog::Accepted) {
            return 0;
        }
        options = login.Options();
    }

    qfx::HostApp host(options, QCoreApplication::applicationDirPath());
    std::unique_ptr<qfx::Automation> automation;
    if (options.automation) {
        automation = std::make_unique<qfx::Automation>(host);
        // The queued connection delivers the quit from the event loop after the automation call
        // that asked for it has returned.
        QObject::connect(automation.get(), &qfx::Automation::quitRequested, &app,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        automation->ListenOnStdin();
    }
    QObject::connect(&host, &qfx::HostApp::quitRequested, &app, &QCoreApplication::quit);
    host.Start();
    const int rc = QApplication::exec();
    // The automation object, built on the host, is destroyed before the host shuts down, and both
    // happen after the event loop has ended.
    automation.reset();
    host.Shutdown();
    return rc;
}

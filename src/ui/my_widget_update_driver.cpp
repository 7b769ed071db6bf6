// The update check and the virtual camera driver's install and uninstall buttons.
#include <QTextBrowser>

#include "core/update_check.h"
#include "ui/my_widget.h"
#include "ui/start_up.h"
#include "ui/status_lines.h"
#include "ui_ui_virtual_camera.h"

namespace lumora {

namespace {

// Titles of the driver dialogs, kept as UTF-16 literals and turned into a QString with fromUtf16
// where they are shown.
constexpr char16_t kInstallTitle[] = u"安装虚拟摄像头";
constexpr char16_t kUninstallTitle[] = u"卸载虚拟摄像头";

// The instructions read the same in every interface language.
QString macos_install_text() {
    return QStringList{
        QStringLiteral("要在 Macos 上安装 虚拟摄像头，请到OBS官方下载安装包："),
        QStringLiteral("https://obsproject.com/download"),
        QStringLiteral("根据您的硬件，下载不同的Macos版：x86_64/Intel或者arm64/Apple Silicon;"),
        QStringLiteral("安装 OBS;"),
        QStringLiteral("启动 OBS;"),
        QStringLiteral("单击“启动虚拟摄像头”（右下角），然后单击“停止虚拟摄像头”;"),
        QStringLiteral("关闭 OBS。"),
    }
        .join(QLatin1Char('\n'));
}

// The lines are joined with '\n', so the plain-text box of the dialog shows one command per line,
// each ready to copy as it stands.
QString linux_install_text() {
    // exclusive_caps=1 makes the device announce itself as a camera only; without it browsers
    // do not offer it as one.
    return QStringList{
        QStringLiteral("要在 Ubuntu 上创建 v4l2loopback 虚拟摄像头，请运行以下命令："),
        QStringLiteral("sudo apt install v4l2loopback-dkms"),
        QStringLiteral("sudo modprobe v4l2loopback devices=1 exclusive_caps=1"),
    }
        .join(QLatin1Char('\n'));
}

QString macos_uninstall_text() {
    return QStringLiteral("请将安装目录拖到废纸篓");
}

QString linux_uninstall_text() {
    return QStringList{
        QStringLiteral("要在 Ubuntu 上卸载 v4l2loopback 虚拟摄像头，请运行以下命令："),
        QStringLiteral("sudo modprobe -r v4l2loopback"),
        QStringLiteral("sudo apt remove v4l2loopback-dkms"),
    }
        .join(QLatin1Char('\n'));
}

// Milliseconds shown as seconds in QString::number's shortest form: 5000 ms gives "5" and 2500 ms
// gives "2.5".
QString seconds_text(std::chrono::milliseconds duration) {
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

}  // namespace

// Only a non-empty server that passes is_update_server_address is asked. The other cases end with
// a status line in both languages and send no request; the answer reaches update_answer later
// through the finished signal.
void MyWidget::check_for_updates() {
    if (update_request_ && update_request_->in_flight()) {
        return;  // one check at a time; its answer is on the way
    }
    const QString& server = context_.update_server;
    if (server.isEmpty()) {
        status(QStringLiteral("此版本没有设置升级服务器，无法检查升级。"),
               QStringLiteral("This build has no update server, so it cannot check for updates."));
        return;
    }
    if (!is_update_server_address(server)) {
        status(QStringLiteral("此版本的升级服务器地址不是 https 地址，无法检查升级：") + server,
               QStringLiteral("This build's update server address is not an https address, so "
                              "it cannot check for updates: ") +
                   server);
        return;
    }
    // The request object is made on first use and then kept, so the connection to update_answer is
    // made once. A new connect on every check would call update_answer once for each connection.
    if (!update_request_) {
        update_request_ = std::make_unique<HttpsGet>(context_.update_request);
        connect(update_request_.get(), &HttpsGet::finished, this, &MyWidget::update_answer);
    }
    update_request_->get(QUrl(manifest_address(server)));
}

// A transport failure is handled first: each failure kind reports through update_check_failed,
// with the configured limit or the answer's detail. After that the HTTP status is checked, then
// the manifest, and the status box gets either a new-version page or an up-to-date page.
void MyWidget::update_answer(const HttpsAnswer& answer) {
    using Failure = HttpsAnswer::Failure;
    const HttpsGetSettings& request = context_.update_request;
    switch (answer.failure) {
        case Failure::None:
            break;
        // The configured timeout is shown in seconds; a timeout of 10000 ms reads "10 s".
        case Failure::TimedOut:
            update_check_failed(
                QStringLiteral("升级服务器在 %1 秒内没有回答").arg(seconds_text(request.timeout)),
                QStringLiteral("the update server did not answer within %1 s")
                    .arg(seconds_text(request.timeout)));
            return;
        case Failure::TooLarge:
            update_check_failed(
                QStringLiteral("升级服务器的回答超过 %1 字节").arg(request.body_limit),
                QStringLiteral("the update server's answer is longer than %1 bytes")
                    .arg(request.body_limit));
            return;
        case Failure::RedirectRefused:
            update_check_failed(
                QStringLiteral("升级服务器转向了另一个地址，未跟随"),
                QStringLiteral("the update server redirected to another address, which is not "
                               "followed"));
            return;
        case Failure::TooManyRedirects:
            update_check_failed(QStringLiteral("升级服务器转向的次数过多，未再跟随"),
                                QStringLiteral("the update server redirected too many times; the "
                                               "redirects are no longer followed"));
            return;
        case Failure::RedirectWithoutTarget:
            update_check_failed(
                QStringLiteral("升级服务器要求转向（%1），但没有给出可用的目标地址")
                    .arg(answer.status),
                QStringLiteral("the update server answered with a redirect (%1) but gave no usable "
                               "target address")
                    .arg(answer.status));
            return;
        case Failure::Certificate:
            update_check_failed(
                QStringLiteral("升级服务器的证书未通过验证（%1）").arg(answer.detail),
                QStringLiteral("the update server's certificate was refused (%1)")
                    .arg(answer.detail));
            return;
        case Failure::Handshake:
            update_check_failed(
                QStringLiteral("与升级服务器的 TLS 握手失败（%1）").arg(answer.detail),
                QStringLiteral("the TLS handshake with the update server failed (%1)")
                    .arg(answer.detail));
            return;
        case Failure::Network:
            update_check_failed(
                QStringLiteral("无法连接升级服务器（%1）").arg(answer.detail),
                QStringLiteral("the update server could not be reached (%1)").arg(answer.detail));
            return;
    }

    // An answer that arrived but is not 200 (a 404, say) goes only to the diagnostic output,
    // together with its body, and leaves the status box untouched.
    if (answer.status != 200) {
        diagnostic_line(QStringLiteral("请求失败，状态码：") + QString::number(answer.status));
        diagnostic_line(QString::fromUtf8(answer.body));
        return;
    }
    // The manifest gives a number, which is compared with VERSION, and its text form, which builds
    // the installer address.
    const std::optional<ManifestVersion> offered = read_manifest_version(answer.body);
    if (!offered) {
        update_check_failed(
            QStringLiteral("升级服务器的回答不是带有数字 \"version\" 的 JSON 对象"),
            QStringLiteral("the update server's answer is not a JSON object with a number "
                           "\"version\""));
        return;
    }

    QTextBrowser* box = ui->textBrowser_status;
    // setOpenExternalLinks makes a click on the installer link open it outside the program instead
    // of navigating the box. Either branch replaces the box's whole content through setHtml.
    if (is_newer_version(VERSION, offered->value)) {
        const QString url = installer_address(context_.update_server, offered->text);
        box->setOpenExternalLinks(true);
        box->setHtml(
            by_language(language_qm, new_version_page(true, url), new_version_page(false, url)));
    } else {
        box->setHtml(by_language(language_qm, up_to_date_page(true), up_to_date_page(false)));
    }
}

// Both reasons get the same frame, e.g. "The update check failed: " + reason + ".", and status
// picks the language.
void MyWidget::update_check_failed(const QString& chinese_reason, const QString& english_reason) {
    status(QStringLiteral("检查升级失败：") + chinese_reason + QStringLiteral("。"),
           QStringLiteral("The update check failed: ") + english_reason + QLatin1Char('.'));
}

// get_os maps the context's OS name. Windows runs the install script from the program directory,
// and macOS and Linux get written instructions; any other result, or none, does nothing.
void MyWidget::obs_virtual_camera_install() {
    const std::optional<QString> os = get_os(context_.os_name);
    if (os == QLatin1String("windows")) {
        run_driver_script(context_.run_directory +
                          QStringLiteral("\\win-dshow\\virtualcam-install.bat"));
    } else if (os == QLatin1String("macos")) {
        show_driver_instructions(QString::fromUtf16(kInstallTitle), macos_install_text());
    } else if (os == QLatin1String("linux")) {
        show_driver_instructions(QString::fromUtf16(kInstallTitle), linux_install_text());
    }
}

// Mirrors the install button: the uninstall script on Windows, and uninstall instructions on macOS
// and Linux.
void MyWidget::obs_virtual_camera_uninstall() {
    const std::optional<QString> os = get_os(context_.os_name);
    if (os == QLatin1String("windows")) {
        run_driver_script(context_.run_directory +
                          QStringLiteral("/win-dshow/virtualcam-uninstall.bat"));
    } else if (os == QLatin1String("macos")) {
        show_driver_instructions(QString::fromUtf16(kUninstallTitle), macos_uninstall_text());
    } else if (os == QLatin1String("linux")) {
        show_driver_instructions(QString::fromUtf16(kUninstallTitle), linux_uninstall_text());
    }
}

// The "runas" verb asks the shell to run the script elevated. Without an elevated_runner in the
// context the script is not run and nothing is reported.
void MyWidget::run_driver_script(const QString& path) {
    if (context_.elevated_runner) {
        context_.elevated_runner->run(
            ShellLaunch{QStringLiteral("runas"), path, std::nullopt, std::nullopt, 1});
    }
}

// The dialog's caption is left empty and the instructions go in its text box. Without a run_dialog
// nothing is shown.
void MyWidget::show_driver_instructions(const QString& title, const QString& text) {
    if (context_.run_dialog) {
        context_.run_dialog(title, QString(), text);
    }
}

}  // namespace lumora

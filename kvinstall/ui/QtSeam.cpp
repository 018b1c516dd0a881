/*
 * Connects the installer's user-interface requests to Qt and the platform layer: message boxes,
 * choosing a folder, starting programs, opening addresses and resolving host names. Paths arrive
 * and leave as drive paths and are translated to Linux paths only where the file system or a child
 * process needs them.
 */
#include "ui/QtSeam.h"

#include "process/ChildProcess.h"
#include "files/PathTranslation.h"
#include "net/Network.h"
#include "shell/ShellOpen.h"
#include "ui/AnsiText.h"
#include "ui/DialogUnits.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <unistd.h>

namespace kvinstall::ui {

namespace {

QMessageBox::Icon QtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Information: return QMessageBox::Information;
    // MessageIcon::None, or any value outside the enum, gives a box with no icon.
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons QtButtons(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    // Ok, or any value outside the enum, gives a single OK button.
    case MessageButtons::Ok: break;
    }
    return QMessageBox::Ok;
}

// The nearest existing folder at or above a Linux path, so the browser opens near what was asked.
QString ExistingFolderAtOrAbove(QString path)
{
    while (!path.isEmpty() && !QDir(path).exists()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // If no existing folder is found, or the path has no slash past its first character, the
        // browser starts at the root; an empty path comes back empty.
        if (slash <= 0)
            return QStringLiteral("/");
        // For example, with "/home/u/a/b" where only /home/u exists, the path is cut to /home/u/a
        // and then to /home/u.
        path.truncate(slash);
    }
    return path;
}

} // namespace

MessageResult QtSeam::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                 MessageIcon icon, MessageButtons buttons)
{
    QMessageBox box(QtIcon(icon), FromAnsi(caption), FromAnsi(text), QtButtons(buttons), owner);
    box.setFont(DialogFont());
    // Yes, No and Ok map to their own results; any other outcome of exec is reported as Cancel.
    switch (box.exec()) {
    case QMessageBox::Yes: return MessageResult::Yes;
    case QMessageBox::No: return MessageResult::No;
    case QMessageBox::Ok: return MessageResult::Ok;
    default: return MessageResult::Cancel;
    }
}

std::string QtSeam::BrowseForFolder(QWidget* owner, const std::string& title, const std::string& initialFolder)
{
    std::string start;
    // When there is no initial folder, or it cannot be translated to a Linux path, the browser
    // starts in the home folder.
    if (initialFolder.empty() || platform::files::ToLinuxPath(initialFolder, start) != platform::err::Success)
        start = QDir::homePath().toStdString();
    // Qt's own dialog: a server without a desktop has no portal or platform dialog to offer.
    const QString chosen = QFileDialog::getExistingDirectory(
        owner, FromAnsi(title), ExistingFolderAtOrAbove(QString::fromStdString(start)),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the user cancelled the dialog.
    if (chosen.isEmpty())
        return {};
    std::string drivePath;
    // A chosen folder that has no drive path is reported as if the user had cancelled.
    if (platform::files::ToWindowsPath(chosen.toStdString(), drivePath) != platform::err::Success)
        return {};
    return drivePath;
}

platform::ErrorCode QtSeam::OpenProgram(const std::string& program, const std::string& parameters,
                                        const std::string& workingFolder, bool hidden,
                                        const std::string& programFolder)
{
    return platform::shell::OpenProgram(program, parameters, workingFolder,
                                        hidden ? platform::shell::Show::Hidden : platform::shell::Show::Normal,
                                        programFolder);
}

int QtSeam::RunProgram(const std::string& programFolder, const std::string& program,
                       const std::vector<std::string>& arguments)
{
    // The program folder is named as the rest of the program names it, by its drive path.
    std::string path;
    // The folder and program name are joined with no separator added. If that path cannot be
    // translated, -1 is returned and nothing runs.
    if (platform::files::ToLinuxPath(programFolder + program, path) != platform::err::Success)
        return -1;
    std::vector<std::string> command = {path};
    // The translated program path is the first element of the command line, followed by the
    // arguments in order.
    command.insert(command.end(), arguments.begin(), arguments.end());
    return platform::process::RunAndWait(command);
}

platform::ErrorCode QtSeam::OpenAddress(const std::string& address)
{
    return platform::shell::OpenAddress(address);
}

std::string QtSeam::ResolveHost(const std::string& name)
{
    std::string host = name;
    if (host.empty()) {
        // The Windows resolver takes an empty name as this machine; Linux refuses it.
        char own[256] = {};
        // The buffer is zero-filled and one byte shorter is passed, so the name stays terminated
        // even if it is truncated.
        if (::gethostname(own, sizeof own - 1) != 0)
            return {};
        host = own;
    }
    in_addr address{};
    // A failed lookup gives an empty string, not an error code.
    if (platform::net::ResolveIPv4(host, address) != platform::err::Success)
        return {};
    return platform::net::AddressText(address);
}

} // namespace kvinstall::ui

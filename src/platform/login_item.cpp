/*
 * Builds login items that are single files. Each factory renders the whole file up front, or
 * nullopt when the executable or an argument cannot be expressed, and hands it to FileLoginItem
 * with a fixed path. Registering creates the parent folder and writes the content through
 * writePrivateFileAtomically; unregistering unlinks it; enabled reads the disk on each call.
 * XdgAutostartItem adds a scan of the entry's [Desktop Entry] group for the keys a desktop uses to
 * switch it off.
 */
#include "platform/login_item.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace zivav {
namespace {

// A login item that is one file: present means enabled.
class FileLoginItem : public LoginItem {
  public:
    FileLoginItem(std::string path, std::optional<std::string> content)
        : path_(std::move(path)), content_(std::move(content)) {}

    bool enabled() const override {
        struct stat st {};
        // Only a regular file counts; a folder or device at the path reads as off.
        return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

  protected:
    const std::string& path() const { return path_; }

    std::optional<std::string> registerItem() override {
        // Content is nullopt when the executable or an argument could not be written into the
        // file; nothing is touched then.
        if (!content_) return "the program's path cannot be written into " + path_;
        if (!createParentFolder(path_)) return "couldn't create the folder of " + path_;
        if (!writePrivateFileAtomically(path_, *content_)) return "couldn't write " + path_;
        return std::nullopt;
    }

    std::optional<std::string> unregisterItem() override {
        // A file already gone is success, so unregistering twice, or before any register, returns
        // nothing.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            return "couldn't remove " + path_ + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }

  private:
    std::string path_;
    std::optional<std::string> content_;  // nullopt: no valid file for this executable
};

// An autostart entry is on unless the desktop turned it off in the entry
// itself ("Hidden=true", or GNOME's "X-GNOME-Autostart-enabled=false").
class XdgAutostartItem : public FileLoginItem {
  public:
    using FileLoginItem::FileLoginItem;

    bool enabled() const override {
        if (!FileLoginItem::enabled()) return false;
        // A file over 64 KiB, or one that cannot be read, reads as off.
        const auto text = readSmallRegularFile(path(), 64 * 1024);
        if (!text) return false;
        bool inEntry = false;
        for (std::size_t start = 0; start < text->size();) {
            std::size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            // Lines are split on '\n' and then trimmed of trailing '\r' and spaces, so CRLF and
            // padded lines compare equal to the exact key lines.
            std::string line = text->substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.starts_with('[')) {
                // Each group header resets inEntry, so Hidden=true under another group such as
                // [Desktop Action x] is ignored.
                inEntry = line == "[Desktop Entry]";
            } else if (inEntry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
                return false;
            }
        }
        // Comparisons are exact: "Hidden = true" or a leading space does not switch the entry off.
        return true;
    }
};

// Only &, < and > are escaped; element text needs no quote escaping.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> desktopExecValue(const std::string& executable) {
    // Quoted argument rules first, then the escapes of a string value.
    std::string quoted = "\"";
    for (char c : executable) {
        // A line break or NUL cannot be held by a desktop entry value, so the whole value is
        // refused.
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        // Inside the double quotes, these four characters get a backslash before them.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        // The second pass doubles each backslash, the added ones included, and writes % as %%.
        // Example: /opt/$x becomes "/opt/\$x", then "/opt/\\$x".
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

std::unique_ptr<LoginItem> makeXdgAutostartItem(std::string executable, const std::vector<std::string>& arguments) {
    std::string folder = appSupportDirectory();  // $XDG_CONFIG_HOME or ~/.config
    std::optional<std::string> content;
    std::optional<std::string> exec = desktopExecValue(executable);
    for (const std::string& argument : arguments) {
        const auto value = desktopExecValue(argument);
        // One refused argument makes exec nullopt, and it stays so, since each later step needs
        // both values.
        exec = exec && value ? std::optional(*exec + " " + *value) : std::nullopt;
    }
    if (exec) {
        content =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zivav Areri\n"
            "Comment=See what every AI coding agent on this computer is doing\n"
            "Exec=" +
            *exec +
            "\n"
            "Icon=zivav-areri\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    }
    // With content nullopt the item still reports enabled from the disk, but registering returns a
    // reason.
    return std::make_unique<XdgAutostartItem>(folder + "/autostart/zivav-areri.desktop", std::move(content));
}

std::unique_ptr<LoginItem> makeLaunchAgentItem(std::string executable, const std::vector<std::string>& arguments) {
    std::optional<std::string> content;
    std::string programArguments = "<string>" + xmlEscaped(executable) + "</string>";
    for (const std::string& argument : arguments) programArguments += "<string>" + xmlEscaped(argument) + "</string>";
    // A NUL in the executable or arguments leaves content unset; XML cannot carry it.
    if (programArguments.find('\0') == std::string::npos) {
        content =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "  <key>Label</key><string>zivav-areri.login</string>\n"
            "  <key>ProgramArguments</key><array>" +
            programArguments +
            "</array>\n"
            "  <key>RunAtLoad</key><true/>\n"
            "  <key>ProcessType</key><string>Interactive</string>\n"
            "</dict>\n</plist>\n";
    }
    return std::make_unique<FileLoginItem>(homeDirectory() + "/Library/LaunchAgents/zivav-areri.login.plist",
                                           std::move(content));
}

}  // namespace zivav

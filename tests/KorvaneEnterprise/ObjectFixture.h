/*
 * Tests add configuration through SetConfigText, SetConfigDword and MapPort before they create
 * objects with NewObject or SignedIn, then inspect the files under Spam() and the debug log.
 * Objects stay referenced in objects_ until the fixture is destroyed, so the references NewObject
 * returns stay usable throughout a test. TextResult and DecodeHeaderLines, outside the class, turn
 * a BSTR result into bytes and split header records into their five fields.
 */
#pragma once
// A web object on a fresh prefix whose configuration key points MailPath at C:\Spam\, with helpers
// that lay out a quarantine the way the filtering service leaves it.
#include "com/Bstr.h"
#include "core/ClassFactory.h"
#include "core/KorvaneEnterprise.h"
#include "files/FileFinder.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "support/TempPrefix.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sys/stat.h>

class ObjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TZ is set to UTC so that local time matches StampSeconds and dates in results do not
        // depend on the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        SetConfigText("MailPath", "C:\\Spam\\");
    }

    void SetConfigText(const std::string& name, const std::string& text)
    {
        using namespace platform::registry;
        Key key;
        // ASSERT_EQ in a void helper ends only the helper on failure, not the test that called it.
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), platform::err::Success);
        ASSERT_EQ(key.SetString(name, text), platform::err::Success);
    }

    void SetConfigDword(const std::string& name, std::uint32_t value)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), platform::err::Success);
        ASSERT_EQ(key.SetDword(name, value), platform::err::Success);
    }

    // Sends the fixed port's connections to `port` instead.
    void MapPort(std::uint16_t fixedPort, std::uint16_t port)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, key),
                  platform::err::Success);
        ASSERT_EQ(key.SetDword(std::to_string(fixedPort), port), platform::err::Success);
    }

    // The messages of the debug log, without their time stamps, as the caller passed them.
    std::vector<std::string> LogMessages() const
    {
        std::ifstream in(prefix.Path() / "drive_c" / "quill.txt", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        // Each log entry begins with a stamp of this shape. Splitting on it with submatch -1
        // yields the text between stamps, and the piece before the first stamp is skipped by the
        // ++it below.
        static const std::regex stamp(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d : )");
        std::vector<std::string> messages;
        std::sregex_token_iterator it(log.begin(), log.end(), stamp, -1), end;
        for (++it; it != end; ++it) {
            std::string message = *it;
            // Only the CR LF that ends an entry is removed; line breaks inside a message remain.
            if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0)
                message.erase(message.size() - 2);
            // Text mode wrote each line feed of the message as CR LF.
            for (std::size_t at; (at = message.find("\r\r\n")) != std::string::npos;)
                message.replace(at, 3, "\r\n");
            messages.push_back(message);
        }
        return messages;
    }

    std::string LogText() const
    {
        std::ifstream in(prefix.Path() / "drive_c" / "quill.txt", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    korvane::KorvaneEnterprise& NewObject()
    {
        platform::com::ComPtr<platform::com::IDispatch> dispatch;
        EXPECT_EQ(korvane::TheClassFactory().CreateInstance(nullptr, platform::com::IID_IDispatch, dispatch.Receive()),
                  platform::com::S_OK);
        objects_.push_back(std::move(dispatch));
        // The IDispatch pointer is cast down through IKorvaneEnterprise to reach the concrete
        // object. The reference stays valid because objects_ holds the COM pointer.
        return *static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(objects_.back().Get()));
    }

    korvane::KorvaneEnterprise& SignedIn(const std::string& userId)
    {
        korvane::KorvaneEnterprise& object = NewObject();
        // Each char of userId is widened on its own, so only ASCII ids arrive unchanged.
        platform::com::Bstr user(std::u16string(userId.begin(), userId.end()));
        object.SetCurrentUser(user.Get());
        return object;
    }

    std::filesystem::path Spam() const { return prefix.Path() / "drive_c" / "Spam"; }

    // `relative` is below C:\Spam and uses "/"; the file gets a fixed time stamp.
    void PutFile(const std::string& relative, const std::string& contents)
    {
        const auto path = Spam() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        const struct timespec times[2] = {{StampSeconds, 0}, {StampSeconds, 0}};
        // Access and modification times are both set to StampSeconds.
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    void PutMessage(const std::string& relative, const std::string& sender = "jo@example.com",
                    const std::string& subject = "Hello")
    {
        // The message is an SMTP transcript: envelope lines before DATA, then a Subject header, a
        // blank line and the body.
        PutFile(relative, "HELO there\r\nMAIL FROM:<" + sender + ">\r\nRCPT TO:<x@y.z>\r\nDATA\r\nSubject: " + subject +
                              "\r\n\r\nBody\r\n");
    }

    // The names in a folder in the layer's own listing order.
    std::vector<std::string> Listing(const std::string& windowsFolder, const std::string& pattern = "*.*")
    {
        std::vector<std::string> names;
        platform::files::FileFinder finder;
        platform::files::FindData data;
        // Listing goes through FileFinder with a Windows path rather than std::filesystem, so
        // names come in FindFirst and FindNext order.
        for (auto code = finder.FindFirst(windowsFolder + "\\" + pattern, data); code == platform::err::Success;
             code = finder.FindNext(data)) {
            if (data.name != "." && data.name != "..")
                names.push_back(data.name);
        }
        return names;
    }

    // 2023-11-14 22:13:20 UTC
    static constexpr std::time_t StampSeconds = 1700000000;
    static constexpr const char* StampText = "11/14/23 10:13 PM";

    testsupport::TempPrefix prefix;

private:
    std::vector<platform::com::ComPtr<platform::com::IDispatch>> objects_;
};

// Calls a method with a BSTR result; nullopt when it gave no result.
template <class Call>
std::optional<std::string> TextResult(Call call)
{
    platform::com::BSTR result = nullptr;
    bool given = false;
    // Out carries the given flag with the pointer. A call that leaves the flag false yields
    // nullopt even when it returns S_OK.
    EXPECT_EQ(call(platform::com::Out<platform::com::BSTR>(&result, &given)), platform::com::S_OK);
    if (!given)
        return std::nullopt;
    const std::u16string_view view = platform::com::BstrView(result);
    std::string text;
    for (char16_t c : view)
        text.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    platform::com::FreeBstr(result);
    return text;
}

struct HeaderFields {
    std::string sender, address, subject, messageId, date;
    // Defaulted equality and the stream operator below let EXPECT_EQ compare records and print
    // them when they differ.
    friend bool operator==(const HeaderFields&, const HeaderFields&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const HeaderFields& f)
{
    return out << "{" << f.sender << "|" << f.address << "|" << f.subject << "|" << f.messageId << "|" << f.date << "}";
}

// Header lines as a reader takes them: five fields by their three-digit lengths, then the next five.
inline std::vector<HeaderFields> DecodeHeaderLines(const std::string& text)
{
    std::vector<HeaderFields> lines;
    std::size_t at = 0;
    // Each field is three decimal digits of length and then that many bytes, so "002jo" gives "jo"
    // and moves at by 5. A record reads five such fields in order, and the loop repeats until the
    // text is used up.
    auto field = [&](std::string& out) {
        const std::size_t length = std::stoul(text.substr(at, 3));
        out = text.substr(at + 3, length);
        at += 3 + length;
    };
    while (at < text.size()) {
        HeaderFields f;
        field(f.sender);
        field(f.address);
        field(f.subject);
        field(f.messageId);
        field(f.date);
        lines.push_back(f);
    }
    return lines;
}

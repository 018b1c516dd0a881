// The signed links of quarantine digests and the installation's secret behind them.
#include "domain/digest/DigestToken.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using domain::digest::DigestAction;
using domain::digest::DigestLink;
using domain::digest::DigestSecret;
using domain::digest::TokenCheck;

// A fixed clock; the tokens below expire in relation to it.
constexpr std::int64_t Now = 1'800'000'000;

// A 32-byte key; "signed with another key" below uses one of the same length made of another byte.
const DigestSecret Secret(std::string(32, 'k'));

TEST(DigestTokenTest, EveryActionComesBackAsSigned)
{
    // The account holds "|" and non-ASCII bytes, and the message id holds a dot, the token's own
    // separator. Both must still come back unchanged, while the token keeps to URL-safe base64
    // characters and dots.
    for (const DigestAction action : {DigestAction::Salvage, DigestAction::SalvageAndAddFriend, DigestAction::Delete}) {
        // Names with the token's own separator and bytes outside ASCII.
        const DigestLink link{"jo.smith|x\xc3\xa9", "0000002a.7", action, Now + 60};
        const std::string token = Secret.Sign(link);
        EXPECT_EQ(token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."), std::string::npos)
            << token;
        DigestLink read;
        ASSERT_EQ(Secret.Verify(token, Now, read), TokenCheck::Valid) << token;
        EXPECT_EQ(read.account, link.account);
        EXPECT_EQ(read.messageId, link.messageId);
        EXPECT_EQ(read.action, action);
        EXPECT_EQ(read.expires, link.expires);
        EXPECT_EQ(domain::digest::ActionFromName(domain::digest::ActionName(action)), action);
    }
}

// Replaces the `index`th dot-separated part of a token.
std::string WithPart(const std::string& token, std::size_t index, const std::string& part)
{
    // Skips index dots to find where the part starts, then keeps everything from the next dot on.
    // From the cases below, parts 0 to 5 are the version, account, message id, action name,
    // decimal expiry and signature.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = token.find('.', start) + 1;
    const std::size_t end = token.find('.', start);
    return token.substr(0, start) + part + (end == std::string::npos ? "" : token.substr(end));
}

TEST(DigestTokenTest, AnAlteredOrForeignTokenActsOnNothing)
{
    const DigestLink link{"jo", "0000002a", DigestAction::Salvage, Now + 60};
    const std::string token = Secret.Sign(link);
    const std::string other = Secret.Sign(DigestLink{"al", "0000002b", DigestAction::Delete, Now + 60});
    // The second-to-last character becomes 'A', or 'B' if it already was 'A', so the signature
    // always changes.
    std::string flipped = token;
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
    // Changing any signed field or the signature gives Tampered. A wrong version, five or seven
    // parts, or an empty string gives Malformed.
    const struct {
        const char* what;
        std::string token;
        TokenCheck expected;
    } cases[] = {
        {"another account", WithPart(token, 1, "YWw"), TokenCheck::Tampered},
        {"another message", WithPart(token, 2, "MDAwMDAwMmI"), TokenCheck::Tampered},
        {"another action", WithPart(token, 3, "delete"), TokenCheck::Tampered},
        {"a later expiry", WithPart(token, 4, std::to_string(Now + 999999)), TokenCheck::Tampered},
        {"a changed signature", flipped, TokenCheck::Tampered},
        {"another token's signature", WithPart(token, 5, other.substr(other.rfind('.') + 1)), TokenCheck::Tampered},
        {"signed with another key", DigestSecret(std::string(32, 'o')).Sign(link), TokenCheck::Tampered},
        {"a signature in standard base64", WithPart(token, 5, "ab+/"), TokenCheck::Tampered},
        {"another version", WithPart(token, 0, "v2"), TokenCheck::Malformed},
        {"a part missing", token.substr(token.find('.') + 1), TokenCheck::Malformed},
        {"a part more", token + ".x", TokenCheck::Malformed},
        {"nothing", "", TokenCheck::Malformed},
    };
    for (const auto& c : cases) {
        // Whatever the failure, Verify must leave the output link untouched.
        DigestLink read{"untouched", "", DigestAction::Salvage, 0};
        EXPECT_EQ(Secret.Verify(c.token, Now, read), c.expected) << c.what << ": " << c.token;
        EXPECT_EQ(read.account, "untouched") << c.what;
    }
}

TEST(DigestTokenTest, ATokenExpiresAtItsTime)
{
    // The expiry is exclusive: the token is valid one second before its time and expired at that
    // time and after.
    const std::string token = Secret.Sign(DigestLink{"jo", "1", DigestAction::Delete, Now});
    DigestLink read;
    EXPECT_EQ(Secret.Verify(token, Now - 1, read), TokenCheck::Valid);
    EXPECT_EQ(Secret.Verify(token, Now, read), TokenCheck::Expired);
    EXPECT_EQ(Secret.Verify(token, Now + 86400, read), TokenCheck::Expired);
}

TEST(DigestTokenTest, TheFormValueBelongsToItsTokenOnly)
{
    // A form value fits only the token and key it was made from; an empty value never fits.
    const std::string token = Secret.Sign(DigestLink{"jo", "1", DigestAction::Salvage, Now});
    const std::string other = Secret.Sign(DigestLink{"jo", "2", DigestAction::Salvage, Now});
    const std::string value = Secret.FormValue(token);
    EXPECT_TRUE(Secret.FormValueMatches(token, value));
    EXPECT_FALSE(Secret.FormValueMatches(other, value));
    EXPECT_FALSE(Secret.FormValueMatches(token, Secret.FormValue(other)));
    EXPECT_FALSE(Secret.FormValueMatches(token, ""));
    EXPECT_FALSE(DigestSecret(std::string(32, 'o')).FormValueMatches(token, value));
}

TEST(DigestSecretTest, MadeOnceReadableByTheGroupOnlyAndKept)
{
    // TempPrefix moves the installation to a temporary directory, where the secret lives as
    // digest.key. Load never creates the file. LoadOrCreate writes 32 bytes with mode 0640;
    // masking with 07777 also catches set-id and sticky bits.
    testsupport::TempPrefix prefix;
    const auto file = domain::digest::DigestSecretPath();
    EXPECT_EQ(file, prefix.Path() / "digest.key");
    EXPECT_FALSE(DigestSecret::Load()) << "the page host never makes the secret";
    EXPECT_FALSE(std::filesystem::exists(file));

    const auto made = DigestSecret::LoadOrCreate();
    ASSERT_TRUE(made);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_size, 32);

    // Another process reads the same key: what one signs the other accepts.
    const auto read = DigestSecret::Load();
    ASSERT_TRUE(read);
    DigestLink link;
    EXPECT_EQ(read->Verify(made->Sign(DigestLink{"jo", "1", DigestAction::Salvage, Now}), Now - 1, link), TokenCheck::Valid);
    const auto again = DigestSecret::LoadOrCreate();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->FormValue("t"), made->FormValue("t"));
}

TEST(DigestSecretTest, ADamagedSecretIsNeitherUsedNorReplaced)
{
    testsupport::TempPrefix prefix;
    const auto file = domain::digest::DigestSecretPath();
    // A five-byte file is refused by both calls and left as it was.
    std::ofstream(file) << "short";
    EXPECT_FALSE(DigestSecret::Load());
    EXPECT_FALSE(DigestSecret::LoadOrCreate());
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "short");
}

TEST(DigestSecretTest, ProcessesMakingItAtOnceEndWithOneKey)
{
    testsupport::TempPrefix prefix;
    // Eight threads race to create the key. A thread that gets none leaves its value empty, so the
    // equality checks together with the final non-empty check require every thread to hold the
    // same key.
    std::vector<std::string> values(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < values.size(); ++i)
        threads.emplace_back([&, i] {
            if (const auto secret = DigestSecret::LoadOrCreate())
                values[i] = secret->FormValue("t");
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& value : values)
        EXPECT_EQ(value, values[0]);
    EXPECT_FALSE(values[0].empty());
}

} // namespace

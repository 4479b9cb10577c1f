#include <gtest/gtest.h>

#include "support/Text.h"
#include "support/Url.h"
#include "support/Utf8.h"

namespace pagemate {
namespace {

TEST(Url, ValidAddresses) {
    EXPECT_TRUE(isValidURL("http://127.0.0.1:4310/health"));
    EXPECT_TRUE(isValidURL("https://example.com//api/history?x=1#top"));
    EXPECT_TRUE(isValidURL("/health"));  // relative: a request will fail, not the address
    EXPECT_TRUE(isValidURL("http://h/%E4%BD%A0"));
    EXPECT_FALSE(isValidURL(""));
    EXPECT_FALSE(isValidURL("http://exa mple.com/health"));
    EXPECT_FALSE(isValidURL("http://h/%zz"));
    EXPECT_FALSE(isValidURL("http://h/%4"));
    EXPECT_FALSE(isValidURL("http://h/你好"));
    EXPECT_FALSE(isValidURL("http://h/\n"));
}

TEST(Url, SchemesAndWhatHistoryMayOpen) {
    EXPECT_EQ(urlScheme("HTTPS://x"), "https");
    EXPECT_EQ(urlScheme("notion://www.notion.so/abc"), "notion");
    EXPECT_EQ(urlScheme("file:///etc/passwd"), "file");
    EXPECT_EQ(urlScheme("/relative:path"), std::nullopt);
    EXPECT_EQ(urlScheme("1http://x"), std::nullopt);
    EXPECT_EQ(urlScheme("no-colon"), std::nullopt);
    // Loadable: valid and with a scheme.
    EXPECT_TRUE(isAbsoluteURL("http://127.0.0.1:4310/panel"));
    EXPECT_FALSE(isAbsoluteURL("127.0.0.1:4310/panel"));
    EXPECT_FALSE(isAbsoluteURL("http://x/<script>"));
    EXPECT_TRUE(isOpenableScheme("http"));
    EXPECT_TRUE(isOpenableScheme("https"));
    // (notion:// opens; file:, javascript: and smb: do not: in HistoryCommandsTest.)
}

TEST(Url, OriginsDecideWhereAServicePageMayGo) {
    using enum NavigationVerdict;
    const std::string service = "http://127.0.0.1:4310/panel";
    const struct {
        std::string_view target;
        std::optional<std::string> origin;
        NavigationVerdict verdict;
    } cases[] = {
        {"http://127.0.0.1:4310/quick?x=1#top", "http://127.0.0.1:4310", load},
        {"HTTP://user:pw@127.0.0.1:04310", "http://127.0.0.1:4310", load},
        {"http://127.0.0.1:4311/panel", "http://127.0.0.1:4311", openInBrowser},
        {"http://localhost:4310/panel", "http://localhost:4310", openInBrowser},
        {"https://127.0.0.1:4310/", "https://127.0.0.1:4310", openInBrowser},
        {"https://Example.COM:443/a", "https://example.com", openInBrowser},
        {"http://127.0.0.1:4310@evil.example/", "http://evil.example", openInBrowser},
        {"http://[::1]:4310/", "http://[::1]:4310", openInBrowser},
        {"notion://www.notion.so/abc", "notion://www.notion.so", refuse},
        {"file:///etc/passwd", std::nullopt, refuse},
        {"about:blank", std::nullopt, refuse},
        {"javascript:alert(1)", std::nullopt, refuse},
        {"/panel", std::nullopt, refuse},
        {"http://127.0.0.1:43a/", std::nullopt, refuse},
    };
    for (const auto& [target, origin, verdict] : cases) {
        EXPECT_EQ(urlOrigin(target), origin) << target;
        EXPECT_EQ(navigationVerdict(service, target), verdict) << target;
    }
    EXPECT_EQ(navigationVerdict("no address", "http://127.0.0.1:4310/"), openInBrowser);
    EXPECT_FALSE(isSameOrigin("about:blank", "about:blank"));
}

TEST(Text, TrimRules) {
    EXPECT_EQ(trimCharacter("//a/b//", '/'), "a/b");
    EXPECT_EQ(trimCharacter("///", '/'), "");
    EXPECT_EQ(trimWhitespace(" \t\r\n x y \u3000\u00A0"), "x y");
    EXPECT_EQ(trimWhitespace("\u2028\u2029"), "");
    EXPECT_EQ(trimWhitespace("中文"), "中文");
    EXPECT_TRUE(isValidUtf8("中文 ascii"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // a surrogate, the first
    EXPECT_FALSE(isValidUtf8("\xED\xBF\xBF"));      // ... and the last
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xE4\xBD"));          // cut short
}

// (Emoji with a skin tone, families and CR LF: in HostBridgeTest's selection count.)
TEST(Utf8, CharacterCountIsUserPerceived) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("\u0995\u09BF"), 1u);  // Bengali KA with vowel sign I
    EXPECT_EQ(characterCount("a\u200Db"), 2u);      // a joiner does not join letters
    EXPECT_EQ(characterCount("你好，世界"), 5u);
    EXPECT_EQ(characterCount("🇨🇳🇯🇵"), 2u);    // two flags
    EXPECT_EQ(characterCount("\u0301"), 1u);  // a lone mark is one
    EXPECT_EQ(characterCount("ab\xff"
                             "c"),
              4u);  // a stray byte counts once
}

}  // namespace
}  // namespace pagemate

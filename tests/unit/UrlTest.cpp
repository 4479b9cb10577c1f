#include <gtest/gtest.h>

#include "support/Text.h"
#include "support/Url.h"
#include "support/Utf8.h"

namespace pagemate {
namespace {

// Where a page may go from a real window: PanelWebTest; here, the address rules' edges.
TEST(Url, ValidAddressesSchemesAndOrigins) {
    // A relative address is valid: a request to it fails, not the address.
    for (const char* valid : {"https://e.com//api?x=1#top", "/health", "http://h/%E4%BD%A0"}) {
        EXPECT_TRUE(isValidURL(valid)) << valid;
    }
    for (const char* invalid : {"", "http://e .com/", "http://h/%zz", "http://h/%4", "http://h/你"}) {
        EXPECT_FALSE(isValidURL(invalid)) << invalid;
    }
    EXPECT_EQ(urlScheme("HTTPS://x"), "https");
    EXPECT_EQ(urlScheme("1http://x"), std::nullopt);
    EXPECT_FALSE(isAbsoluteURL("127.0.0.1:4310/panel"));
    // What history may open (notion:// opens, javascript: and smb: do not: HistoryCommandsTest).
    EXPECT_FALSE(isOpenableScheme("file"));
    using enum NavigationVerdict;
    const struct {
        std::string_view target;
        std::optional<std::string> origin;
        NavigationVerdict verdict;
    } cases[] = {
        {"HTTP://user:pw@127.0.0.1:04310/x?y#z", "http://127.0.0.1:4310", load},
        {"https://Example.COM:443/a", "https://example.com", openInBrowser},
        {"http://127.0.0.1:4310@evil.example/", "http://evil.example", openInBrowser},
        {"http://[::1]:4310/", "http://[::1]:4310", openInBrowser},
        {"notion://www.notion.so/abc", "notion://www.notion.so", refuse},
        {"javascript:alert(1)", std::nullopt, refuse},
        {"http://127.0.0.1:43a/", std::nullopt, refuse},
    };
    for (const auto& [target, origin, verdict] : cases) {
        EXPECT_EQ(urlOrigin(target), origin) << target;
        EXPECT_EQ(navigationVerdict("http://127.0.0.1:4310/panel", target), verdict) << target;
    }
}

TEST(Text, TrimRulesAndUtf8) {
    EXPECT_EQ(trimCharacter("//a/b//", '/'), "a/b");
    EXPECT_EQ(trimWhitespace(" \t\r\n x y \u3000\u00A0\u2028"), "x y");
    EXPECT_TRUE(isValidUtf8("中文 ascii"));
    // Overlong "/", the first and last surrogates, above U+10FFFF, cut short.
    for (const char* invalid :
         {"\xC0\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xE4\xBD"}) {
        EXPECT_FALSE(isValidUtf8(invalid)) << invalid;
    }
    // Characters as a user counts them (emoji and CR LF: HostBridgeTest's selection count).
    EXPECT_EQ(characterCount("\u0995\u09BF"), 1u);  // Bengali KA with vowel sign I
    EXPECT_EQ(characterCount("a\u200Db🇨🇳🇯🇵"), 4u);   // a joiner joins no letters; two flags
    EXPECT_EQ(characterCount("\u0301ab\xff"), 4u);  // a lone mark, a stray byte: one each
}

}  // namespace
}  // namespace pagemate

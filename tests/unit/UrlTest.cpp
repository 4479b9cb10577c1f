#include <gtest/gtest.h>

#include "support/Text.h"
#include "support/Url.h"
#include "support/Utf8.h"

namespace pagemate {
namespace {

TEST(Url, ValidAddressesAndSchemes) {
    // A relative address is valid: a request to it fails, not the address.
    for (const char* valid : {"http://127.0.0.1:4310/health", "https://e.com//api?x=1#top",
                              "/health", "http://h/%E4%BD%A0"}) {
        EXPECT_TRUE(isValidURL(valid)) << valid;
    }
    for (const char* invalid : {"", "http://exa mple.com/", "http://h/%zz", "http://h/%4",
                                "http://h/你好", "http://h/\n"}) {
        EXPECT_FALSE(isValidURL(invalid)) << invalid;
    }
    EXPECT_EQ(urlScheme("HTTPS://x"), "https");
    EXPECT_EQ(urlScheme("notion://www.notion.so/abc"), "notion");
    EXPECT_EQ(urlScheme("/relative:path"), std::nullopt);
    EXPECT_EQ(urlScheme("1http://x"), std::nullopt);
    // Loadable: valid and with a scheme.
    EXPECT_TRUE(isAbsoluteURL("http://127.0.0.1:4310/panel"));
    EXPECT_FALSE(isAbsoluteURL("127.0.0.1:4310/panel"));
    EXPECT_FALSE(isAbsoluteURL("http://x/<script>"));
    // What history may open (notion:// opens, javascript: and smb: do not: HistoryCommandsTest).
    EXPECT_TRUE(isOpenableScheme("https"));
    EXPECT_FALSE(isOpenableScheme("file"));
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
        {"https://Example.COM:443/a", "https://example.com", openInBrowser},
        {"http://127.0.0.1:4310@evil.example/", "http://evil.example", openInBrowser},
        {"http://[::1]:4310/", "http://[::1]:4310", openInBrowser},
        {"notion://www.notion.so/abc", "notion://www.notion.so", refuse},
        {"file:///etc/passwd", std::nullopt, refuse},
        {"javascript:alert(1)", std::nullopt, refuse},
        {"http://127.0.0.1:43a/", std::nullopt, refuse},
    };
    for (const auto& [target, origin, verdict] : cases) {
        EXPECT_EQ(urlOrigin(target), origin) << target;
        EXPECT_EQ(navigationVerdict(service, target), verdict) << target;
    }
    EXPECT_EQ(navigationVerdict("no address", "http://127.0.0.1:4310/"), openInBrowser);
    EXPECT_FALSE(isSameOrigin("about:blank", "about:blank"));
}

TEST(Text, TrimRulesAndUtf8) {
    EXPECT_EQ(trimCharacter("//a/b//", '/'), "a/b");
    EXPECT_EQ(trimWhitespace(" \t\r\n x y \u3000\u00A0"), "x y");
    EXPECT_EQ(trimWhitespace("\u2028\u2029"), "");
    EXPECT_TRUE(isValidUtf8("中文 ascii"));
    // Overlong "/", the first and last surrogates, above U+10FFFF, cut short.
    for (const char* invalid :
         {"\xC0\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xE4\xBD"}) {
        EXPECT_FALSE(isValidUtf8(invalid)) << invalid;
    }
    // Characters as a user counts them (emoji with a skin tone, families and CR LF: in
    // HostBridgeTest's selection count).
    EXPECT_EQ(characterCount("\u0995\u09BF"), 1u);  // Bengali KA with vowel sign I
    EXPECT_EQ(characterCount("a\u200Db"), 2u);      // a joiner does not join letters
    EXPECT_EQ(characterCount("你好🇨🇳🇯🇵"), 4u);      // two flags
    EXPECT_EQ(characterCount("\u0301ab\xff"), 4u);  // a lone mark, a stray byte: one each
}

}  // namespace
}  // namespace pagemate

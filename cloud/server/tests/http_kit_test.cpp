// The transport-free pieces every route stands on: the routing table, the one
// answer per request, JSON bodies and members, form values, text rules.
#include <atomic>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "cloud/server/app/text_rules.h"
#include "cloud/server/http/client_address.h"
#include "cloud/server/http/json_body.h"
#include "cloud/server/http/router.h"

namespace norvale::server::http {
namespace {

// Calls the HTTP helpers and text rules directly, with requests built in memory, and compares the
// results with tables of fixed cases. For routing, Make builds a request, SampleRouter dispatches
// it, and the capture at the other end counts the answers and keeps the last one. Body tests parse
// JSON text and read members by type, where a wrong one must throw a Refusal with status 400 and a
// set text. In those tables a failure is recorded right after the call, so input that is wrongly
// accepted cannot pass unnoticed.
struct Captured {
    // A counter and not a flag, so that a second answer shows up as 2.
    std::atomic<int> calls{0};
    Response last;
    // The callback keeps the address of this object, so a Captured must neither move nor be
    // destroyed while a Reply made from it, or a copy of that Reply, is still alive.
    Reply MakeReply() {
        return Reply([this](Response r) {
            ++calls;
            last = std::move(r);
        });
    }
};

Request Make(std::string method, std::string path, std::string body = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    return r;
}

// One route for each way a handler can end: it returns a value, throws a Refusal meant for the
// client, throws something unexpected, or returns without answering.
Router SampleRouter() {
    Router router;
    // Sync turns a function that returns Json or throws into a handler. The lambdas that only
    // throw spell out their return type, because it would otherwise be deduced as void. The last
    // route is not wrapped, so it gets the Reply itself and can leave it unused.
    router.Get("/a", Sync([](const Request&) {
                   return Json{{"ok", true}};
               }))
        .Post("/a", Sync([](const Request&) -> Json { throw Refusal(409, "Conflit."); }))
        .Get("/boom", Sync([](const Request&) -> Json { throw std::runtime_error("secret detail"); }))
        .Get("/forgotten", [](const Request&, const Reply&) {});
    return router;
}

TEST(ClientAddress, OnlyATrustedProxyNamesTheClient) {
    // Entries may be written with or without a space after the comma. The assertion below guards
    // the dereference of the result in the loop.
    const auto trusted = TrustedProxies::Parse("127.0.0.1, 10.0.0.2,::1");
    ASSERT_TRUE(trusted);
    struct Case {
        const char* peer;
        const char* forwardedFor;
        const char* client;
        const char* why;
    } cases[] = {
        {"127.0.0.1", "", "127.0.0.1", "no header: the peer"},
        {"192.0.2.1", "203.0.113.5", "192.0.2.1", "an untrusted peer's header is ignored"},
        {"127.0.0.1", "203.0.113.5", "203.0.113.5", "one entry from a trusted proxy"},
        {"127.0.0.1", "198.51.100.9, 203.0.113.5", "203.0.113.5", "the right-most entry is the client"},
        {"127.0.0.1", "198.51.100.9, 203.0.113.5, 10.0.0.2", "203.0.113.5", "trusted proxies on the right are passed"},
        {"127.0.0.1", "10.0.0.2,127.0.0.1", "127.0.0.1", "nothing but proxies: the peer"},
        {"127.0.0.1", "pas une adresse", "127.0.0.1", "garbage: the peer"},
        {"127.0.0.1", "203.0.113.5, ", "127.0.0.1", "an empty last entry: the peer"},
        {"127.0.0.1", "203.0.113.5:8080", "127.0.0.1", "a port is not an address"},
        {"127.0.0.1", "[2001:db8::7]", "127.0.0.1", "nor are brackets"},
        {"127.0.0.1", "garbage, 203.0.113.5", "203.0.113.5", "garbage left of the client is never read"},
        {"127.0.0.1", "2001:DB8:0::7", "2001:db8::7", "IPv6, in its canonical form"},
        {"::1", "203.0.113.5", "203.0.113.5", "an IPv6 proxy"},
        {"::ffff:127.0.0.1", "203.0.113.5", "203.0.113.5", "a proxy reached over IPv4 mapped into IPv6"},
        {"127.0.0.1", "::ffff:203.0.113.5", "203.0.113.5", "a mapped client is its IPv4 address"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientAddress(c.peer, c.forwardedFor, *trusted), c.client) << c.why;
    // A default-constructed list trusts no peer, so even a header from the loopback address is
    // ignored.
    EXPECT_EQ(ClientAddress("127.0.0.1", "203.0.113.5", TrustedProxies()), "127.0.0.1") << "nobody trusted";

    std::string error;
    EXPECT_FALSE(TrustedProxies::Parse("127.0.0.1,proxy.interne", &error));
    EXPECT_EQ(error, "« proxy.interne » n’est pas une adresse IP.");
    EXPECT_FALSE(TrustedProxies::Parse("127.0.0.1,", &error)) << "an empty entry";
    EXPECT_FALSE(TrustedProxies::Parse("10.0.0.0/8", &error)) << "a range";
}

TEST(ClientAddress, PerAddressRulesCountAnIpv6BlockAsOneAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.5", "203.0.113.5"},
        {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
        {"2001:db8:0:1:ffff:ffff:ffff:ffff", "2001:db8:0:1::/64"},
        {"::1", "::/64"},
        {"pas une adresse", "pas une adresse"},
    };
    // An IPv6 address keeps its first 64 bits, so 2001:db8:0:1::1 and
    // 2001:db8:0:1:ffff:ffff:ffff:ffff share the key 2001:db8:0:1::/64. An IPv4 address stays
    // whole, and text that is no address is its own key.
    for (const auto& [address, key] : cases) EXPECT_EQ(RateKey(address), key) << address;
    // The first 64 bits of a mapped address are zero. Keyed as IPv6, all IPv4 clients that arrive
    // this way would fall into the single block ::/64, which is why the mapping is undone first.
    EXPECT_EQ(CanonicalAddress("::ffff:203.0.113.5"), "203.0.113.5") << "one client, one key, however it connects";
}

TEST(Router, AnswersEveryRequestOnceWithAJsonObject) {
    const Router router = SampleRouter();
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* erreur;  // nullptr: a success
    } cases[] = {
        {"GET", "/a", 200, nullptr},
        {"POST", "/a", 409, "Conflit."},
        {"DELETE", "/a", 405, "Méthode non autorisée pour cette route."},
        {"GET", "/nowhere", 404, "Route inconnue."},
        {"GET", "/A", 404, "Route inconnue."},
        {"GET", "/boom", 500, "Erreur interne du serveur."},
        {"GET", "/forgotten", 500, "Erreur interne du serveur."},  // a route that drops its Reply
    };
    // A known path with another method gives 405 and an unknown path 404; paths are
    // case-sensitive, so /A is unknown. Each case has its own capture, which makes the count start
    // at 0.
    for (const auto& c : cases) {
        Captured captured;
        router.Dispatch(Make(c.method, c.path), captured.MakeReply());
        // Zero would leave the client waiting, and two would answer one request twice. The
        // /forgotten route must reach 1 although its handler never calls the Reply.
        EXPECT_EQ(captured.calls.load(), 1) << c.method << " " << c.path;
        EXPECT_EQ(captured.last.status, c.status) << c.method << " " << c.path;
        const Json body = Json::parse(captured.last.body);
        ASSERT_TRUE(body.is_object()) << c.path;
        if (c.erreur) {
            EXPECT_EQ(body.value("erreur", ""), c.erreur) << c.path;
            // The /boom route throws "secret detail", and the general 500 text has to replace it
            // in the body.
            EXPECT_EQ(captured.last.body.find("secret"), std::string::npos) << "internal details stay in the log";
        }
    }
}

TEST(Router, WrongMethodNamesTheAllowedOnes) {
    Captured captured;
    // The temporary router lives until the end of this statement, which is enough because the
    // answer has arrived by then.
    SampleRouter().Dispatch(Make("PUT", "/a"), captured.MakeReply());
    // Must stop the test on failure, since the next line reads headers[0].
    ASSERT_EQ(captured.last.headers.size(), 1u);
    EXPECT_EQ(captured.last.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, POST"}));
}

TEST(Router, RefusesTheSameRouteTwice) {
    Router router;
    router.Get("/x", Sync([](const Request&) { return Json::object(); }));
    // A duplicate fails while routes are being registered, and as a logic_error, not as a Refusal
    // that would be turned into an answer for a client.
    EXPECT_THROW(router.Get("/x", Sync([](const Request&) { return Json::object(); })), std::logic_error);
}

TEST(Reply, OnlyTheFirstAnswerIsSent) {
    Captured captured;
    {
        // The copy shares its state with the original, so an answer sent through one also settles
        // the other. Both are destroyed at the end of the scope, before the count is read, so an
        // extra answer sent on destruction would be counted too.
        Reply reply = captured.MakeReply();
        Reply copy = reply;
        reply(Response::Json(200, Json::object()));
        copy(Response::Error(500, "x"));
    }
    EXPECT_EQ(captured.calls.load(), 1);
    EXPECT_EQ(captured.last.status, 200);
}

TEST(Response, ErrorTextIsCutAt250Characters) {
    const std::string accented(300, 'e');
    std::string text;
    for (int i = 0; i < 260; ++i) text += "é";  // two bytes each, one character
    const auto r = Response::Error(400, text);
    const auto erreur = Json::parse(r.body)["erreur"].get<std::string>();
    // 260 characters of two bytes go in, 520 bytes in all, and 250 characters or 500 bytes come
    // out. A cut at 250 bytes would have left only 125 characters.
    EXPECT_EQ(erreur.size(), 500u);  // 250 characters, no cut inside a character
    EXPECT_EQ(Json::parse(Response::Error(400, "Court.").body)["erreur"], "Court.");
}

TEST(JsonBody, RefusesWhatIsNotAShallowObject) {
    struct Case {
        std::string body;
        const char* erreur;  // nullptr: accepted
    } cases[] = {
        {R"({"a":1})", nullptr},
        {R"({"a":{"b":[1,{"c":2}]}})", nullptr},
        {"", "Corps JSON invalide."},
        {"{\"a\":", "Corps JSON invalide."},
        {"{\"a\":\"\xff\"}", "Corps JSON invalide."},  // not UTF-8
        {"[1,2]", "Le corps de la requête doit être un objet JSON."},
        {"\"texte\"", "Le corps de la requête doit être un objet JSON."},
        {std::string(9, '[') + std::string(9, ']'), "Corps JSON trop imbriqué."},
        {R"({"a":[[[[[[[[1]]]]]]]]})", "Corps JSON trop imbriqué."},
        {R"({"a":"[[[[[[[[[[[[[[[[[["})", nullptr},  // brackets inside a string do not nest
        {std::string(100000, '{'), "Corps JSON trop imbriqué."},
    };
    // An object around eight arrays makes nine levels and is refused, as are nine bare arrays.
    // Those arrays get the nesting message and not the one about objects, so depth is judged
    // before type. The run of 100000 braces is not valid JSON either, yet it is also answered as
    // too nested: depth is checked ahead of parsing, and deep input never reaches the parser.
    for (const auto& c : cases) {
        Request r = Make("POST", "/x", c.body);
        if (!c.erreur) {
            EXPECT_NO_THROW(ParseJsonObject(r)) << c.body.substr(0, 40);
            continue;
        }
        try {
            ParseJsonObject(r);
            ADD_FAILURE() << "accepted: " << c.body.substr(0, 40);
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.Status(), 400);
            EXPECT_EQ(refusal.Erreur(), c.erreur) << c.body.substr(0, 40);
        }
    }
}

TEST(JsonBody, MembersMustHaveTheirType) {
    // "big" is the largest unsigned 64-bit value. It does not fit a signed one and must be
    // refused, where a plain conversion would turn it into -1.
    const Json body =
        Json::parse(R"({"t":"x","b":true,"n":12.5,"i":7,"f":7.0,"o":{},"z":null,"big":18446744073709551615})");
    EXPECT_EQ(TextField(body, "t"), "x");
    EXPECT_TRUE(BoolField(body, "b"));
    EXPECT_EQ(NumberField(body, "n"), 12.5);
    EXPECT_EQ(IntegerField(body, "i"), 7);
    // 7.0 counts as an integer because it has no fractional part, while 12.5 is refused below.
    EXPECT_EQ(IntegerField(body, "f"), 7);
    EXPECT_TRUE(ObjectField(body, "o").is_object());
    // For an optional member null and absence mean the same, but a value of the wrong type is
    // still refused, as the last case of the table shows.
    EXPECT_EQ(OptionalTextField(body, "z"), std::nullopt);
    EXPECT_EQ(OptionalTextField(body, "absent"), std::nullopt);

    // The reads are stored as functions and run inside the loop, where the exception is caught. A
    // required member that is null is reported as missing, just like an absent one. Booleans and
    // numbers do not stand in for each other.
    struct Case {
        std::function<void()> read;
        const char* erreur;
    } cases[] = {
        {[&] { TextField(body, "n"); }, "Champ « n » : texte attendu."},
        {[&] { TextField(body, "absent"); }, "Champ « absent » manquant."},
        {[&] { TextField(body, "z"); }, "Champ « z » manquant."},
        {[&] { BoolField(body, "i"); }, "Champ « i » : booléen attendu."},
        {[&] { NumberField(body, "b"); }, "Champ « b » : nombre attendu."},
        {[&] { NumberField(body, "t"); }, "Champ « t » : nombre attendu."},
        {[&] { IntegerField(body, "n"); }, "Champ « n » : nombre entier attendu."},
        {[&] { IntegerField(body, "big"); }, "Champ « big » : nombre entier attendu."},
        {[&] { ObjectField(body, "t"); }, "Champ « t » : objet attendu."},
        {[&] { OptionalTextField(body, "b"); }, "Champ « b » : texte attendu."},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "accepted, expected " << c.erreur;
        } catch (const Refusal& r) {
            EXPECT_EQ(r.Status(), 400);
            EXPECT_EQ(r.Erreur(), c.erreur);
        }
    }
}

TEST(JsonBody, NullableMembersAndRowIdentifiers) {
    const Json body =
        Json::parse(R"({"km":0,"nul":null,"texte":"2026-03-01","mot":"5000","id":17,"idt":"17","zero":"0","neg":-3,)"
                    R"("signe":"+4","long":"1234567890123456789","frac":"1.5","vide":""})");
    // NullableField is given the reader that checks the type. It handles null and absence itself
    // and leaves the rest to that reader, whose refusals come through unchanged.
    EXPECT_EQ(NullableField(body, "km", NumberField), 0.0) << "zero is a value, not an absence";
    EXPECT_EQ(NullableField(body, "nul", NumberField), std::nullopt);
    EXPECT_EQ(NullableField(body, "absent", NumberField), std::nullopt);
    EXPECT_EQ(NullableField(body, "texte", TextField), std::optional<std::string>("2026-03-01"));
    // A row identifier may arrive as a number or as text made of digits.
    EXPECT_EQ(RowIdField(body, "id"), 17);
    EXPECT_EQ(RowIdField(body, "idt"), 17);

    // The text form takes digits alone: a sign, a fraction or an empty text is refused, and so are
    // zero and negative numbers. "1234567890123456789" would fit a signed 64-bit integer but is
    // refused as well, so the accepted range is narrower than that type.
    struct Case {
        std::function<void()> read;
        const char* erreur;
    } cases[] = {
        {[&] { NullableField(body, "mot", NumberField); }, "Champ « mot » : nombre attendu."},
        {[&] { NullableField(body, "km", TextField); }, "Champ « km » : texte attendu."},
        {[&] { RowIdField(body, "zero"); }, "Champ « zero » : identifiant attendu."},
        {[&] { RowIdField(body, "neg"); }, "Champ « neg » : identifiant attendu."},
        {[&] { RowIdField(body, "signe"); }, "Champ « signe » : identifiant attendu."},
        {[&] { RowIdField(body, "long"); }, "Champ « long » : identifiant attendu."},
        {[&] { RowIdField(body, "frac"); }, "Champ « frac » : identifiant attendu."},
        {[&] { RowIdField(body, "vide"); }, "Champ « vide » : identifiant attendu."},
        {[&] { RowIdField(body, "nul"); }, "Champ « nul » manquant."},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "accepted, expected " << c.erreur;
        } catch (const Refusal& r) {
            EXPECT_EQ(r.Status(), 400);
            EXPECT_EQ(r.Erreur(), c.erreur);
        }
    }
}

TEST(JsonBody, NumbersKeepNoNeedlessFraction) {
    // A double holding a whole value is turned into a JSON integer; left as a double it would be
    // dumped as "5000.0".
    EXPECT_EQ(NumberValue(5000.0).dump(), "5000");
    EXPECT_EQ(NumberValue(10018.7).dump(), "10018.7");
    EXPECT_EQ(NumberValue(0.0).dump(), "0");
}

TEST(Form, ValuesAreDecoded) {
    const std::string form = "jeton=ab%2Fc&mot_de_passe=a+b%26c%3D%C3%A9&vide=&seul";
    // Pairs are split before they are decoded. Decoding "a+b%26c%3D%C3%A9" first would yield a
    // real "&" and cut the password after "a b". A plus sign stands for a space, and %C3%A9 is the
    // two-byte é.
    EXPECT_EQ(FormValue(form, "jeton"), "ab/c");
    EXPECT_EQ(FormValue(form, "mot_de_passe"), "a b&c=é");
    EXPECT_EQ(FormValue(form, "vide"), "");
    // A key without an equals sign is present with an empty value, which is distinct from an
    // absent key.
    EXPECT_EQ(FormValue(form, "seul"), "");
    EXPECT_EQ(FormValue(form, "absent"), std::nullopt);
    // A percent sign without two hex digits after it is kept as written and not refused.
    EXPECT_EQ(FormDecode("100%"), "100%");
    EXPECT_EQ(FormDecode("%zz%4"), "%zz%4");
}

TEST(Request, BearerNeedsItsPrefix) {
    // The prefix must match exactly, capital included. A wrong prefix and a prefix with nothing
    // after it both give an empty token, so a caller has one case to test for.
    Request r;
    r.authorization = "Bearer abc";
    EXPECT_EQ(r.Bearer(), "abc");
    r.authorization = "bearer abc";
    EXPECT_EQ(r.Bearer(), "");
    r.authorization = "Bearer ";
    EXPECT_EQ(r.Bearer(), "");
}

}  // namespace
}  // namespace norvale::server::http

namespace norvale::server {
namespace {

TEST(TextRules, Identifiers) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"abc", true},
                 {"a_-", true},
                 {"A1b2_C3-", true},
                 {"ab", false},
                 {"a.b", false},
                 {"a b", false},
                 {"é1234", false},
                 {"", false},
                 {"x'--", false},
                 {"abcdefghijabcdefghijabcdefghij12", true},
                 {"abcdefghijabcdefghijabcdefghij123", false}};
    // Lengths 3 and 32 are accepted, 2 and 33 refused. Letters are ASCII only, so é fails even in
    // a text that is long enough.
    for (const auto& c : cases) EXPECT_EQ(IsIdentifier(c.text), c.ok) << c.text;
}

TEST(TextRules, EmailAddresses) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {{"a@b", true},
                 {"jean.dupont@exemple.fr", true},
                 {"sans-arobase", false},
                 {"@b.fr", false},
                 {"a@", false},
                 {"a@b@c", false},
                 {"a b@c.fr", false},
                 {"a@c.fr\r\nBcc: x@y", false},
                 {"<a@b.fr>", false},
                 {"a@b.fr,c@d.fr", false},
                 {std::string(250, 'a') + "@b.fr", false}};
    // No dot is required after the @, hence "a@b" passes. Spaces, line breaks, angle brackets and
    // commas are refused, so an accepted text holds one address and cannot add a header line or a
    // second recipient to a message. The last case is 255 characters long.
    for (const auto& c : cases) EXPECT_EQ(IsEmailAddress(c.text), c.ok) << c.text;
}

TEST(TextRules, CalendarDatesAreRealDaysWrittenInFull) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2026-03-01", true},  {"2028-02-29", true},   {"2026-12-31", true},
        {"2026-02-29", false}, {"2026-02-30", false},  {"2026-04-31", false},
        {"2026-13-01", false}, {"2026-00-10", false},  {"2026-01-00", false},
        {"2026-2-5", false},   {"2026-02-5", false},   {"26-02-05", false},
        {"2026/02/05", false}, {" 2026-02-05", false}, {"2026-02-05 ", false},
        {"2026-0a-05", false}, {"0000-01-01", false},  {"", false},
    };
    // The day is checked against its month and year: 29 February exists in 2028 and not in 2026.
    // The form is fixed at four, two and two digits, and surrounding spaces are not trimmed away.
    for (const auto& c : cases) EXPECT_EQ(IsCalendarDate(c.text), c.ok) << c.text;
}

TEST(TextRules, FreeTextKeepsLineBreaksOnly) {
    // Tabs pass as well as both kinds of line ending.
    EXPECT_TRUE(IsFreeText("Ligne 1\nLigne 2\r\n\tretrait — « é »"));
    EXPECT_FALSE(IsFreeText("a\x01b"));
    EXPECT_FALSE(IsFreeText("a\x7f"));
    // This control takes two bytes in UTF-8, both above 0x7F, so a test for bytes below 0x20 would
    // miss it.
    EXPECT_FALSE(IsFreeText("a\xc2\x85"));  // NEL, a C1 control
}

TEST(TextRules, PasswordsCountCharactersNotBytes) {
    EXPECT_FALSE(IsAcceptablePassword("1234567"));
    EXPECT_TRUE(IsAcceptablePassword("12345678"));
    std::string accented;
    for (int i = 0; i < 128; ++i) accented += "é";
    // 128 accented letters take 256 bytes and are accepted, and one more is refused: the upper
    // limit is on characters. The lower one lies at 8, between the two digit strings above.
    EXPECT_TRUE(IsAcceptablePassword(accented));
    EXPECT_FALSE(IsAcceptablePassword(accented + "é"));
    // Stricter than IsFreeText: a tab counts as a control character here, while typographic quotes
    // and dashes do not.
    EXPECT_TRUE(HasControlCharacters("a\tb"));
    EXPECT_TRUE(HasControlCharacters("a\xc2\x85"));
    EXPECT_FALSE(HasControlCharacters("Lion’s City — « 12 »"));
}

}  // namespace
}  // namespace norvale::server

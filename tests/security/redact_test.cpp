#include "security/redact.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "printable.hpp"

namespace kyv::security {
namespace {

using namespace std::string_literals;

struct Case {
  std::string in;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* out) { print_escaped(c.in, out); }

class Redact : public testing::TestWithParam<Case> {};

TEST_P(Redact, MasksOnlyTheSecret) { EXPECT_EQ(redact(GetParam().in), GetParam().out); }

// The diagnostics export masks a file streamed, its reads pushed into a masker of its block.
TEST_P(Redact, MasksTheSameStreamedAsTheExportDoes) {
  StreamRedactor stream;
  const std::string_view in = GetParam().in;
  std::string out;
  for (std::size_t at = 0; at < in.size(); at += 64 * 1024) out += stream.push(in.substr(at, 64 * 1024));
  out += stream.finish();
  EXPECT_EQ(out, GetParam().out);
}

// The launcher's own log is masked when written and again when exported.
TEST_P(Redact, MaskingTwiceIsMaskingOnce) { EXPECT_EQ(redact(GetParam().out), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Bearer, Redact,
                         testing::Values(Case{"Bearer abc.DEF-123_~+/=", "Bearer <redacted>"},
                                         Case{"sent bearer    eyJhbGciOi.x_y next", "sent Bearer <redacted> next"},
                                         Case{"BEARER tok", "Bearer <redacted>"},
                                         // Unicode white space counts between the word and the credential.
                                         Case{"Bearer\u00a0tok", "Bearer <redacted>"},
                                         Case{"Bearer\u2003\u3000tok", "Bearer <redacted>"},
                                         // The credential ends at the first character outside its set.
                                         Case{"Bearer tok;rest", "Bearer <redacted>;rest"}, Case{"Bearer", "Bearer"},
                                         // At a line's end the next line is the credential;
                                         // masking keeps every line.
                                         Case{"Bearer\nnext", "Bearer\n<redacted>"}));

INSTANTIATE_TEST_SUITE_P(
    KeyValue, Redact,
    testing::Values(
        // JSON members keep their name, separators and quotes.
        Case{R"({"password":"hunter2"})", R"({"password":"<redacted>"})"},
        Case{R"({"access_token": "eyJ.abc", "user": "steve"})", R"({"access_token": "<redacted>", "user": "steve"})"},
        Case{R"({"refreshToken":"M.R3_BAY.x"})", R"({"refreshToken":"<redacted>"})"},
        Case{R"({"AUTHORIZATION":"XBL3.0"})", R"({"AUTHORIZATION":"<redacted>"})"},
        // A quoted value is masked up to its own closing quote, whichever quote it is.
        Case{R"({'Password':'x'})", R"({'Password':'<redacted>'})"},
        Case{"{\"password\":1234}", "{\"password\":<redacted>}"},
        // A header's whole value is masked, whatever its scheme.
        Case{"Authorization: Bearer eyJhbGciOi.x_y", "Authorization: <redacted>"},
        // Query strings: everything after the key's equals sign up to white space.
        Case{"GET /cb?access_token=abc&scope=x HTTP/1.1", "GET /cb?access_token=<redacted> HTTP/1.1"},
        Case{"refresh-token=abc", "refresh-token=<redacted>"}, Case{"refresh token: abc", "refresh token: <redacted>"},
        // Several secrets in one text, and the key word inside longer words.
        Case{"password=a1 refresh_token=b2, access-token:c3}",
             "password=<redacted> refresh_token=<redacted>, "
             "access-token:<redacted>}"},
        Case{"userPassword=abc oldpasswords=x", "userPassword=<redacted> oldpasswords=x"},
        // Unicode: the value ends at any Unicode blank; case folding is Unicode's.
        Case{"password=abc\u00a0next", "password=<redacted>\u00a0next"},
        Case{"pa\u017f\u017fword=x", "pa\u017f\u017fword=<redacted>"},  // long s folds to s
        Case{"access_to\u212aen=x", "access_to\u212aen=<redacted>"},    // Kelvin sign folds to k
        Case{"пароль password=секрет, конец", "пароль password=<redacted>, конец"},
        // Bytes that are not UTF-8 do not stop the masking around them.
        Case{"\xff access_token=abc \xfe", "\xff access_token=<redacted> \xfe"},
        // A password runs on over its words, whatever their bytes.
        Case{"\xff password=abc \xfe", "\xff password=<redacted>"},
        // Nothing to mask.
        Case{"Установка NeoForge завершена", "Установка NeoForge завершена"}, Case{"password", "password"},
        Case{"password:", "password:"}, Case{"", ""}));

// Every form a credential reaches the log in: JSON plain and escaped (a reply quoted inside a
// message), forms, query strings and headers. The whole value goes, blanks and quotes included.
INSTANTIATE_TEST_SUITE_P(
    WholeValues, Redact,
    testing::Values(Case{R"({\"password\":\"x\"})", R"({\"password\":\"<redacted>\"})"},
                    Case{R"(body {\"access_token\":\"a b\",\"user\":\"steve\"})",
                         R"(body {\"access_token\":\"<redacted>\",\"user\":\"steve\"})"},
                    // An escaped quote inside an escaped value does not end it.
                    Case{R"({\"password\":\"a\\\"b c\"})", R"({\"password\":\"<redacted>\"})"},
                    Case{R"({"password":"correct horse battery"})", R"({"password":"<redacted>"})"},
                    Case{R"({"password":"a\"b, c}"})", R"({"password":"<redacted>"})"},
                    Case{R"({"password": "x", "next": 1})", R"({"password": "<redacted>", "next": 1})"},
                    Case{R"({'access_token': 'a b'})", R"({'access_token': '<redacted>'})"},
                    // Xbox Live and XSTS replies carry "Token"; the game ticket and device code are secrets too.
                    Case{R"({"IssueInstant":"2025","Token":"eyJ0.x","DisplayClaims":{"xui":[{"uhs":"123"}]}})",
                         R"({"IssueInstant":"2025","Token":"<redacted>","DisplayClaims":{"xui":[{"uhs":"123"}]}})"},
                    Case{R"({"token":"abc"})", R"({"token":"<redacted>"})"},
                    Case{R"({"TOKEN" : "abc"})", R"({"TOKEN" : "<redacted>"})"},
                    Case{R"({"ticket":"t-1 2"})", R"({"ticket":"<redacted>"})"},
                    Case{R"({"device_code":"DAQ-abc","user_code":"ABCD-EFGH"})",
                         R"({"device_code":"<redacted>","user_code":"ABCD-EFGH"})"},
                    Case{R"({"Refresh_Token":"M.R3"})", R"({"Refresh_Token":"<redacted>"})"},
                    Case{R"({"ACCESS_TOKEN":"x"})", R"({"ACCESS_TOKEN":"<redacted>"})"},
                    // Forms.
                    Case{"grant_type=device_code&device_code=abc&client_id=x",
                         "grant_type=device_code&device_code=<redacted>"},
                    Case{"refresh_token=M.R3%20x&scope=y", "refresh_token=<redacted>"},
                    // Headers: any scheme, the whole line.
                    Case{"Authorization: Basic dXNlcjpwYXNz", "Authorization: <redacted>"},
                    Case{"authorization:XBL3.0 x=123;eyJ0eXAi.x\nnext line", "authorization:<redacted>\nnext line"},
                    Case{"header XBL3.0 x=1234567890;eyJ0eXAi.abc sent", "header XBL3.0 <redacted> sent"},
                    // A value cut off by the end of the text is masked to the end.
                    Case{R"({"password":"abc)", R"({"password":"<redacted>)"},
                    Case{R"({\"Token\":\"abc)", R"({\"Token\":\"<redacted>)"},
                    // An empty value has nothing to mask.
                    Case{R"({"password":""})", R"({"password":""})"}));

// What the game, its mods and libraries really print: the game's own output is not ours to
// shape, so each form a secret takes there is masked where it stands.
INSTANTIATE_TEST_SUITE_P(
    GameAndModOutput, Redact,
    testing::Values(
        // Java's list form of the game's arguments.
        Case{"[--username, Steve, --version, 1.21.1, --accessToken, ey.tok-1, --uuid, 0f3c, --userType, msa]",
             "[--username, Steve, --version, 1.21.1, --accessToken, <redacted>, --uuid, 0f3c, --userType, msa]"},
        Case{"[--accessToken, abc]", "[--accessToken, <redacted>]"},
        // URL-encoded JSON and forms.
        Case{"q=%7B%22accessToken%22%3A%22abc.def%22%2C%22user%22%3A%22steve%22%7D",
             "q=%7B%22accessToken%22%3A%22<redacted>%22%2C%22user%22%3A%22steve%22%7D"},
        Case{"next=%3Fpassword%3Dtwo%20words%26lang%3Dru", "next=%3Fpassword%3D<redacted>%26lang%3Dru"},
        // Cookie headers, whole value.
        Case{"Cookie: session=abc; theme=dark\nnext", "Cookie: <redacted>\nnext"},
        Case{"Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: <redacted>"},
        Case{R"({"cookie":"sid=abc"})", R"({"cookie":"<redacted>"})"},
        // A password with blanks, up to the next key or the line's end.
        Case{"password=two words", "password=<redacted>"},
        Case{"login password: correct horse battery\nuser=steve", "login password: <redacted>\nuser=steve"},
        Case{"password=two words user=steve", "password=<redacted> user=steve"},
        // One-time codes, OAuth codes in queries, session ids.
        Case{"GET /callback?code=M.C507_abc&state=xyz", "GET /callback?code=<redacted>"},
        Case{"otp=123456", "otp=<redacted>"}, Case{R"({"otp": "123456"})", R"({"otp": "<redacted>"})"},
        Case{"sessionId=abc-1 next", "sessionId=<redacted> next"}, Case{"JSESSIONID=abc", "JSESSIONID=<redacted>"},
        Case{R"({"session_id":"s1"})", R"({"session_id":"<redacted>"})"},
        // A JSON Web Token alone.
        Case{"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc_-x ok", "got <redacted> ok"},
        Case{"unsigned eyJhbGciOiJub25lIn0.eyJ4IjoxfQ. done", "unsigned <redacted> done"},
        // XML elements.
        Case{"<password>two words</password>", "<password><redacted></password>"},
        Case{"<ns:accessToken>abc</ns:accessToken>", "<ns:accessToken><redacted></ns:accessToken>"},
        // The value on the line after its key.
        Case{"accessToken:\n    abc.def\nnext line", "accessToken:\n    <redacted>\nnext line"},
        Case{"Password =\r\nhunter2 two\r\nnext", "Password =\r\n<redacted>\r\nnext"},
        Case{"Set-Cookie:\n sid=1; Path=/", "Set-Cookie:\n <redacted>"},
        // Words that are not secrets here.
        Case{"exit code 1, error_code=5, codec=vorbis", "exit code 1, error_code=5, codec=vorbis"},
        Case{"otp disabled; cookies loaded; session started", "otp disabled; cookies loaded; session started"},
        Case{"password:\n\nnext", "password:\n\nnext"},
        Case{"[--username, Steve, --width, 854]", "[--username, Steve, --width, 854]"}));

// A key without a value takes nothing from the lines after it, whatever bytes they hold: Latin-1
// and cp1251 text is common in game logs on Russian systems.
INSTANTIATE_TEST_SUITE_P(
    InvalidBytesAfterAKey, Redact,
    testing::Values(Case{"Refreshing the session token\nline two\ncaf\xe9s ok",
                         "Refreshing the session token\nline two\ncaf\xe9s ok"},
                    Case{"token\n\xf4\xe0\xe9\xeb.jar ok", "token\n\xf4\xe0\xe9\xeb.jar ok"},
                    Case{"[--accessToken, ]\nnext line\ncaf\xe9s ok", "[--accessToken, ]\nnext line\ncaf\xe9s ok"},
                    Case{"q=%22password%22%3A\nnext\ncaf\xe9s", "q=%22password%22%3A\nnext\ncaf\xe9s"},
                    Case{"token\nnext\ncaf\xe9s password=abc", "token\nnext\ncaf\xe9s password=<redacted>"}));

// Secret forms real Java, mod and server output prints.
INSTANTIATE_TEST_SUITE_P(
    MoreForms, Redact,
    testing::Values(
        // The JSON-array form of a command line, plain and quoted inside JSON.
        Case{R"(["--username", "Steve", "--accessToken", "S3CRET", "--uuid", "0f3c"])",
             R"(["--username", "Steve", "--accessToken", "<redacted>", "--uuid", "0f3c"])"},
        Case{R"(args=[\"--accessToken\", \"S3 CRET\"])", R"(args=[\"--accessToken\", \"<redacted>\"])"},
        // Map printing of Scala, Kotlin and Ruby.
        Case{"Map(accessToken -> S3CRET, user -> steve)", "Map(accessToken -> <redacted>, user -> steve)"},
        Case{R"({"password" => "S3CRET"})", R"({"password" => "<redacted>"})"},
        // A quoted word is no key.
        Case{R"({"message":"invalid token","code":5})", R"({"message":"invalid token","code":5})"},
        // User info in an address.
        Case{"GET https://player:S3CRET@mc.example.com/path", "GET https://player:<redacted>@mc.example.com/path"},
        Case{"jdbc:mysql://root:S3CRET@localhost:3306/db", "jdbc:mysql://root:<redacted>@localhost:3306/db"},
        // HTML-escaped JSON.
        Case{"&quot;accessToken&quot;:&quot;S3CRET&quot;,&quot;user&quot;:&quot;steve&quot;",
             "&quot;accessToken&quot;:&quot;<redacted>&quot;,&quot;user&quot;:&quot;steve&quot;"},
        Case{"{&#34;password&#34;: &#34;two words&#34;}", "{&#34;password&#34;: &#34;<redacted>&#34;}"},
        // OAuth client secrets, API key headers, JDBC passwords.
        Case{"client_id=abc&client_secret=S3CRET", "client_id=abc&client_secret=<redacted>"},
        Case{R"({"clientSecret":"S3CRET"})", R"({"clientSecret":"<redacted>"})"},
        Case{"X-Api-Key: S3CRET\nnext", "X-Api-Key: <redacted>\nnext"},
        Case{"jdbc:mysql://db/x?user=root&passwd=S3CRET", "jdbc:mysql://db/x?user=root&passwd=<redacted>"},
        Case{"jdbc:sqlserver://db;user=sa;pwd=S3CRET", "jdbc:sqlserver://db;user=sa;pwd=<redacted>"},
        // "/proc/self/cmdline", NUL-separated.
        Case{"java\0--username\0Steve\0--accessToken\0S3CRET\0--uuid\0abc\0"s,
             "java\0--username\0Steve\0--accessToken\0<redacted>\0--uuid\0abc\0"s},
        Case{"java\0-Dpassword=S3CRET\0-jar\0"s, "java\0-Dpassword=<redacted>\0-jar\0"s},
        Case{"--accessToken\0S3CRET\nnext\0line"s, "--accessToken\0<redacted>\nnext\0line"s},
        // Discord webhooks.
        Case{"https://discord.com/api/webhooks/123456789012345678/AbC-dEf_123",
             "https://discord.com/api/webhooks/123456789012345678/<redacted>"},
        Case{"https://discordapp.com/api/v10/webhooks/1/x-Y?wait=true",
             "https://discordapp.com/api/v10/webhooks/1/<redacted>?wait=true"},
        // The sign-in commands of the servers' auth plugins, echoed in chat.
        Case{"[CHAT] /login S3CRET", "[CHAT] /login <redacted>"},
        Case{"Steve issued server command: /register S3CRET S3CRET\nnext",
             "Steve issued server command: /register <redacted>\nnext"},
        Case{"/l S3CRET", "/l <redacted>"}, Case{"/reg a b", "/reg <redacted>"},
        // Russian.
        Case{"Ваш пароль: S3CRET", "Ваш пароль: <redacted>"}, Case{"Пароль: два слова", "Пароль: <redacted>"},
        // Not secrets.
        Case{"пароль неверный", "пароль неверный"}, Case{"/logout now", "/logout now"},
        Case{"see mods/login x", "see mods/login x"}, Case{"/login", "/login"},
        Case{"https://host:8080/x@y", "https://host:8080/x@y"}, Case{"a -> b", "a -> b"},
        // The auth plugins' usage text: placeholders, and no element whose value is the next line.
        Case{"[CHAT] Please, login with the command: /login <password>\n[12:00:01] next line",
             "[CHAT] Please, login with the command: /login <password>\n[12:00:01] next line"},
        Case{"/register <password> <ConfirmPassword>", "/register <password> <ConfirmPassword>"},
        Case{"/reg <пароль> <повтор пароля>\nnext", "/reg <пароль> <повтор пароля>\nnext"},
        Case{"<a><password>\nnext line", "<a><password>\nnext line"},
        // Quoted arguments in a row, as a shell prints them.
        Case{R"("--accessToken" "S3CRET")", R"("--accessToken" "<redacted>")"},
        Case{"'--accessToken' S3CRET", "'--accessToken' <redacted>"},
        // An element's value on the line after it, as a key's; one left open takes no more.
        Case{"<password>\n  S3CRET\n</password>", "<password>\n  <redacted>\n</password>"},
        Case{"<password>S3CRET\nnext line\n<b>", "<password><redacted>\nnext line\n<b>"}));

// Secrets that used to go through: the password-change commands of the servers' auth plugins,
// values and keys in a single-byte code page (cp1251, Latin-1), a bare scheme at a line's end
// with the credential on the next line, an XML start tag split over two lines; and the lines
// around them that hold none.
INSTANTIATE_TEST_SUITE_P(
    StillInTheClear, Redact,
    testing::Values(
        // Both passwords of a change, whatever the command's name; the usage text stays.
        Case{"Steve issued server command: /changepassword oldPw1 n3wSekretPw",
             "Steve issued server command: /changepassword <redacted>"},
        Case{"[CHAT] /changepass old1 new2\nnext", "[CHAT] /changepass <redacted>\nnext"},
        Case{"/cp old1 new2", "/cp <redacted>"}, Case{"/unregister S3CRET", "/unregister <redacted>"},
        Case{"Usage: /changepassword <oldPassword> <newPassword>",
             "Usage: /changepassword <oldPassword> <newPassword>"},
        Case{"/unregister <password>", "/unregister <password>"},
        Case{"see mods/cp x; //cp y", "see mods/cp x; //cp y"},
        // A value is masked whole whatever its bytes: cp1251 "Пароль123", a Latin-1 letter inside.
        Case{"password=\xcf\xe0\xf0\xee\xeb\xfc\x31\x32\x33", "password=<redacted>"},
        Case{"password=qwe\xf0ty77 next=1", "password=<redacted> next=1"},
        Case{"https://bob:p\xe4ss@host/", "https://bob:<redacted>@host/"},
        Case{"--password \xf1\xe5\xea\xf0\xe5\xf2 --next", "--password <redacted> --next"},
        Case{"[--accessToken, \xf1\xe5\xea, --uuid, 1]", "[--accessToken, <redacted>, --uuid, 1]"},
        Case{"{\"token\":\"\xf1\xe5\xea \xf0\xe5\xf2\"}", "{\"token\":\"<redacted>\"}"},
        // cp1251 "Ваш пароль:" and "Пароль: два слова".
        Case{"[CHAT] \xc2\xe0\xf8 \xef\xe0\xf0\xee\xeb\xfc: S3CRET",
             "[CHAT] \xc2\xe0\xf8 \xef\xe0\xf0\xee\xeb\xfc: <redacted>"},
        Case{"\xcf\xe0\xf0\xee\xeb\xfc: \xe4\xe2\xe0 \xf1\xeb\xee\xe2\xe0\nnext",
             "\xcf\xe0\xf0\xee\xeb\xfc: <redacted>\nnext"},
        // cp1251 "Пароль неверный", Latin-1 "café ouvert": nothing to mask.
        Case{"\xcf\xe0\xf0\xee\xeb\xfc \xed\xe5\xe2\xe5\xf0\xed\xfb\xe9",
             "\xcf\xe0\xf0\xee\xeb\xfc \xed\xe5\xe2\xe5\xf0\xed\xfb\xe9"},
        Case{"caf\xe9 ouvert, password", "caf\xe9 ouvert, password"},
        // A bare scheme at a line's end: the next line is the credential.
        Case{"Authorization: Bearer\n  eyJ0.tok-1\nnext line", "Authorization: <redacted>\n  <redacted>\nnext line"},
        Case{"sent bearer \r\neyJ0.tok\r\nnext", "sent bearer \r\n<redacted>\r\nnext"},
        Case{"XBL3.0\nx=123;eyJ0\nnext", "XBL3.0\n<redacted>\nnext"}, Case{"Bearer\n\nnext", "Bearer\n\nnext"},
        // An XML start tag split over two lines, its attributes on the second.
        Case{"<password\n  type=\"plain\">S3cr3t</password>", "<password\n  type=\"plain\"><redacted></password>"},
        Case{"<ns:accessToken\n    enc='jwt' v=2>eyJ0.x</ns:accessToken>\nnext",
             "<ns:accessToken\n    enc='jwt' v=2><redacted></ns:accessToken>\nnext"},
        Case{"type <password\n[12:00] <Steve> a > b", "type <password\n[12:00] <Steve> a > b"},
        Case{"type <password\nwhere a > b", "type <password\nwhere a > b"}));

// What game servers and auth plugins print that still went through: the short form of
// "/unregister", the admin's commands that set a player's password, and a password echoed in a
// sentence. Their usage text and ordinary lines stay readable.
INSTANTIATE_TEST_SUITE_P(
    ServerForms, Redact,
    testing::Values(
        Case{"Steve issued server command: /unreg S3CRET", "Steve issued server command: /unreg <redacted>"},
        Case{"/unreg <password>", "/unreg <password>"},
        Case{"Admin issued server command: /authme register Steve S3CRET\nnext",
             "Admin issued server command: /authme register Steve <redacted>\nnext"},
        Case{"/authme changepassword Steve S3CRET", "/authme changepassword Steve <redacted>"},
        Case{"/AuthMe cp Steve S3CRET", "/AuthMe cp Steve <redacted>"},
        Case{"/authme reg Steve two words", "/authme reg Steve <redacted>"},
        Case{"Usage: /authme register <player> <password>", "Usage: /authme register <player> <password>"},
        Case{"/authme changepassword <playername> <password>", "/authme changepassword <playername> <password>"},
        Case{"/authme cp <player> <password>", "/authme cp <player> <password>"},
        Case{"/authme changepassword Steve", "/authme changepassword Steve"}, Case{"/authme reload", "/authme reload"},
        Case{"/authme unregister Steve", "/authme unregister Steve"},
        Case{"[CHAT] Your new password is: S3CRET", "[CHAT] Your new password is: <redacted>"},
        Case{"[CHAT] Ваш пароль изменён на: S3CRET", "[CHAT] Ваш пароль изменён на: <redacted>"},
        Case{"[Server thread/INFO]: Generated password for Steve: S3CRET\nnext",
             "[Server thread/INFO]: Generated password for Steve: <redacted>\nnext"},
        Case{"Your new password is: two words", "Your new password is: <redacted>"},
        Case{"[CHAT] Ваш пароль изменён.", "[CHAT] Ваш пароль изменён."}));

// A key or a bare scheme at a line's end takes the next line as its value only when that line can
// be one: a single word (a password may hold blanks), neither a log line with its time and level
// nor an exception.
INSTANTIATE_TEST_SUITE_P(
    NextLineValues, Redact,
    testing::Values(
        Case{"[12:00:01] [main/WARN]: Failed to refresh token:\njava.net.SocketTimeoutException: Read timed out",
             "[12:00:01] [main/WARN]: Failed to refresh token:\njava.net.SocketTimeoutException: Read timed out"},
        Case{"Failed to refresh token:\n[12:00:02] [main/INFO]: Retrying in 5 s",
             "Failed to refresh token:\n[12:00:02] [main/INFO]: Retrying in 5 s"},
        Case{"WWW-Authenticate: Bearer\n2025-04-01T09:15:30.042Z [INFO] Signed in",
             "WWW-Authenticate: Bearer\n2025-04-01T09:15:30.042Z [INFO] Signed in"},
        Case{"Could not read the ticket:\nCaused by: java.io.EOFException",
             "Could not read the ticket:\nCaused by: java.io.EOFException"},
        Case{"password:\njava.lang.IllegalStateException", "password:\njava.lang.IllegalStateException"},
        Case{"password:\n[14Mar2025 08:15:02.500] [main/INFO] [cpw.mods.modlauncher.Launcher/]: ModLauncher running",
             "password:\n[14Mar2025 08:15:02.500] [main/INFO] [cpw.mods.modlauncher.Launcher/]: ModLauncher running"},
        Case{"token:\n\tat net.minecraft.client.Minecraft.run(Minecraft.java:812)",
             "token:\n\tat net.minecraft.client.Minecraft.run(Minecraft.java:812)"},
        Case{"ticket:\n  two words", "ticket:\n  two words"},
        // Values still.
        Case{"ticket:\n  S3CRET\nnext", "ticket:\n  <redacted>\nnext"}, Case{"Bearer\nS3CRET", "Bearer\n<redacted>"},
        Case{"password:\ncorrect horse battery", "password:\n<redacted>"},
        Case{"token:\njava.net.S3cretLooksLikeAClass", "token:\n<redacted>"},
        Case{"Your new password is:\n  S3CRET", "Your new password is:\n  <redacted>"}));

// Texts whose masking a second masking changed: a pass that finds more once a later one has
// masked a value next to it.
INSTANTIATE_TEST_SUITE_P(MaskedOnce, Redact,
                         testing::Values(Case{"s://:Token'\xb1'@", "s://:<redacted>@"},
                                         Case{"h://pwd=@\0:p@"s, "h://pwd=<redacted>\0:<redacted>@"s},
                                         // A webhook's token masked before a command.
                                         Case{"https://x.com/api/webhooks/1/a_/login S3CRET",
                                              "https://x.com/api/webhooks/1/<redacted>/login <redacted>"},
                                         // A user info masked over a key's value that a NUL ended.
                                         Case{"https://%cessToken:\xe4\xac\0\0S3CRET.--@acn"s,
                                              "https://%cessToken:<redacted>"s}));

std::string times(std::size_t n, std::string_view unit) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Lines any player can be sent in chat, on which the library once ran out of its JIT stack (a
// repeated group needing stack per repeat): the whole text was lost. They mask as any other line.
INSTANTIATE_TEST_SUITE_P(
    HostileLines, Redact,
    testing::Values(Case{"[CHAT] token" + times(1362, "+") + "%3A", "[CHAT] token" + times(1362, "+") + "%3A"},
                    Case{"token" + times(1362, "%20") + "%3A", "token" + times(1362, "%20") + "%3A"},
                    Case{"next=%22token%22" + times(1362, "+") + "%3A%22S3CRET%22\nline two",
                         "next=%22token%22" + times(1362, "+") + "%3A%22<redacted>%22\nline two"},
                    Case{"cfg <password\n" + times(373, " a=1") + ">\nnext",
                         "cfg <password\n" + times(373, " a=1") + ">\nnext"},
                    Case{"cfg <password\n" + times(373, " a=1") + ">S3CRET</password>\nnext",
                         "cfg <password\n" + times(373, " a=1") + "><redacted></password>\nnext"}));

// Lines that echo two passwords: the first password's words end at the second one's key, which
// masks its own value. A credential after its scheme's name in a query or form. An address's user
// info right after a digit.
INSTANTIATE_TEST_SUITE_P(SecondSecretOfALine, Redact,
                         testing::Values(Case{"[CHAT] Your old password is: oldPw1 Your new password is: S3cretNew",
                                              "[CHAT] Your old password is: <redacted> password is: <redacted>"},
                                         Case{"Old password was: a1 new password is: S3cretNew",
                                              "Old password was: <redacted> password is: <redacted>"},
                                         Case{"Your new password is: S3cretNew (old password was: OldPw)",
                                              "Your new password is: <redacted> password was: <redacted>"},
                                         // Words of one password stay one value.
                                         Case{"password=correct horse battery staple", "password=<redacted>"},
                                         Case{"authorization=Basic dXNlcjpTM2NyZXQ=", "authorization=<redacted>"},
                                         Case{"GET /x?authorization=Basic dXNlcjpTM2NyZXQ= HTTP/1.1",
                                              "GET /x?authorization=<redacted> HTTP/1.1"},
                                         Case{"authorization=Bearer eyJ0.tok", "authorization=<redacted>"},
                                         Case{"[CHAT] 9https://steve:S3cret@play.example",
                                              "[CHAT] 9https://steve:<redacted>@play.example"}));

// Should the library fail on a line all the same, that line alone is lost (and the line after it
// when the line's end may be a key awaiting it), whole and streamed, and the stream counts it. The
// end of a line is judged on its own: the library fails here on lines holding a marker, which
// these lines hold far from their end.
TEST(RedactFailure, ALineTheLibraryFailsOnIsLostAlone) {
  const ScopedMatchFailure failure("LIBRARY-FAILS");
  const std::string far(80, '+');
  const std::string text = "first password=S3CRET\nhostile LIBRARY-FAILS " + far +
                           " line\nmiddle line\nLIBRARY-FAILS again " + far +
                           " then a key: token:\n  S3CRET\nlast line\n";
  const std::string masked =
      "first password=<redacted>\n<redacted>\nmiddle line\n<redacted>\n  <redacted>\nlast line\n";
  EXPECT_EQ(redact(text), masked);
  for (const std::size_t block : {std::size_t{1024}, std::size_t{1024 * 1024}}) {
    StreamRedactor stream(block);
    std::string out;
    for (const char c : text) out += stream.push(std::string_view(&c, 1));
    out += stream.finish();
    EXPECT_EQ(out, masked) << block;
    EXPECT_EQ(stream.failed_lines(), 2u) << block;
  }
}

TEST(RedactLong, OutputLongerThanInputIsWhole) {
  std::string in;
  std::string out;
  for (int i = 0; i < 2000; ++i) {
    in += "password=a ";
    out += "password=<redacted> ";
  }
  EXPECT_EQ(redact(in), out);
}

// A log masked block by block, in pieces of any size, comes out as masked whole: a value on the
// line after its key waits for that line even at a block's end.
TEST(StreamRedactor, MasksPiecesAsTheWholeText) {
  const std::vector<std::string> lines = {
      "2025 [INFO] start",
      "[--username, Steve, --accessToken, tok-1, --uuid, 0f3c]",
      "Set-Cookie: sid=tok-2; Path=/",
      "accessToken:",
      "    tok-3",
      "password=tok-4 words",
      "<password>tok-5</password>",
      "got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.tok-6 ok",
      "Authorization: Bearer tok-7",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  const std::string whole = redact(text);
  for (const std::size_t block : {64u, 100u, 1024u * 1024u}) {
    for (const std::size_t piece : {1u, 7u, 4096u}) {
      SCOPED_TRACE(fmt::format("block {}, piece {}", block, piece));
      StreamRedactor stream(block);
      std::string out;
      for (std::size_t at = 0; at < text.size(); at += piece) out += stream.push(text.substr(at, piece));
      out += stream.finish();
      EXPECT_EQ(out, whole);
      for (int i = 1; i <= 7; ++i) EXPECT_EQ(out.find(fmt::format("tok-{}", i)), std::string::npos) << i;
    }
  }
}

// A line longer than a block is masked in pieces cut at a blank, so a short secret is not split.
TEST(StreamRedactor, CutsALongLineAtABlank) {
  const std::string text = std::string(300, 'z') + " access_token=tok-1 " + std::string(300, 'q') + " Bearer tok-2\n";
  StreamRedactor stream(128);
  std::string out = stream.push(text);
  out += stream.finish();
  EXPECT_EQ(out, redact(text));
}

std::string streamed(std::string_view text, std::size_t block, std::size_t piece) {
  StreamRedactor stream(block);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += piece) out += stream.push(text.substr(at, piece));
  return out + stream.finish();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Texts the diagnostics export streams (its block, its 64 KiB reads) where the stream let through
// what the whole masking masks, or was slow: a cut that takes from a piece what stands before it
// (an OAuth code after "?" or "&", a command after a letter), lines whose waiting for the next one
// depends on the line before (a start tag closed on the next line), lines that each wait for the
// next one. Masked whole, streamed, and masked twice.
struct ExportCase {
  std::string name;
  std::function<std::string()> text;
  std::vector<std::string> secrets;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

constexpr std::size_t kExportBlock = 1024 * 1024;

std::string export_streamed(std::string_view text) {
  StreamRedactor stream;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 64 * 1024) out += stream.push(text.substr(at, 64 * 1024));
  return out + stream.finish();
}

class StreamedAtTheExportSizes : public testing::TestWithParam<ExportCase> {};

TEST_P(StreamedAtTheExportSizes, WholeMasksTheSecrets) {
  const std::string whole = redact(GetParam().text());
  for (const auto& secret : GetParam().secrets) EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
}

// Every line the stream holds whole comes out as the whole masking has it; of a longer line, no
// secret the whole masking masks.
TEST_P(StreamedAtTheExportSizes, StreamMasksWhatTheWholeMasks) {
  const std::string text = GetParam().text();
  const std::string whole = redact(text);
  const std::string out = export_streamed(text);
  for (const auto& secret : GetParam().secrets) EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  const auto in = lines_of(text);
  const auto w = lines_of(whole);
  const auto s = lines_of(out);
  ASSERT_EQ(s.size(), in.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i].size() < kExportBlock && s[i] != w[i] && ++differing <= 3) {
      ADD_FAILURE() << "line " << i << " streamed: " << s[i].substr(0, 200) << "\nwhole: " << w[i].substr(0, 200);
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST_P(StreamedAtTheExportSizes, MaskingTwiceIsMaskingOnce) {
  const std::string whole = redact(GetParam().text());
  EXPECT_TRUE(redact(whole) == whole);
}

// A line longer than a block with no blank: it is cut after its block's last "&", or at the
// block's end.
ExportCase code_cut(std::size_t before_block_end, char separator) {
  return {fmt::format("code after '{}' cut {} before the block's end", separator, before_block_end),
          [=] {
            return std::string(kExportBlock - before_block_end, 'a') + separator + "code=" + std::string(20, 'T') +
                   "&" + std::string(600, 'b') + "\nnext line\n";
          },
          {std::string(20, 'T')}};
}

// Three short lines around the first block's cut (17 reads of 64 KiB, less the bytes looked at
// past a cut), `offset` from it.
ExportCase split_tag_at_first_cut(int offset) {
  return {fmt::format("split tag {} from the first cut", offset),
          [=] {
            const std::size_t at = 17 * 64 * 1024 - 256 + offset;
            std::string text;
            while (text.size() + 40 < at) text += "[12:00:01] [main/INFO]: chunk loaded\n";
            text += std::string(at - text.size() - 1, 'f') + "\n";
            return text + "cfg <password\n >Cookie: x <b>password:\nS3CRET_VALUE\n" + std::string(300, 'z') + "\n";
          },
          {"S3CRET_VALUE"}};
}

ExportCase repeated_lines(std::string_view line) {
  return {fmt::format("6 MiB of '{}'", line),
          [line = std::string(line)] {
            std::string text;
            while (text.size() < 6 * 1024 * 1024) text += line + "\n";
            return text;
          },
          {}};
}

std::vector<ExportCase> export_cases() {
  std::vector<ExportCase> cases;
  for (std::size_t k = 1; k <= 8; ++k) cases.push_back(code_cut(k, '&'));
  cases.push_back(code_cut(1, '?'));
  cases.push_back({"command after a letter at the cut",
                   [] {
                     return std::string(kExportBlock - 1, 'y') + "x/changepassword old new " + std::string(300, 'w') +
                            " token:\nS3CRET\nnext line\n";
                   },
                   {"S3CRET"}});
  // A value across the cut (no blank nor separator where to cut before it) whose key stands
  // further back than the seam checks look.
  cases.push_back({"a token of 300 KiB across the cut",
                   [] {
                     return std::string(kExportBlock - 100 * 1024, 'x') +
                            ".access_token=" + std::string(300 * 1024, 'Q') + " and more\nnext line\n";
                   },
                   {"QQQQ"}});
  // The hostile chat lines in a line longer than a block, cut across their separator or
  // attributes.
  cases.push_back({"an encoded key's separator across the cut",
                   [] {
                     return std::string(kExportBlock - 700, 'x') + "token" + std::string(1362, '+') +
                            "%3AS3CRET and more " + std::string(300 * 1024, 'y') + "\nnext line\n";
                   },
                   {"S3CRET"}});
  cases.push_back({"a start tag's attributes across the cut",
                   [] {
                     std::string attributes;
                     for (int i = 0; i < 373; ++i) attributes += " a=1";
                     return std::string(kExportBlock - 700, 'x') + " <password" + attributes +
                            ">S3CRET</password> and more " + std::string(300 * 1024, 'y') + "\nnext line\n";
                   },
                   {"S3CRET"}});
  for (int offset = -52; offset <= -39; ++offset) cases.push_back(split_tag_at_first_cut(offset));
  // Hostile lines longer than a block whose secret the whole masking found from a key, a command, a
  // start tag or a scheme further back than the bytes the stream kept before each piece.
  cases.push_back({"a password echoed after 60,000 echoes, its value of 2 MiB",
                   [] {
                     return "password is: " + times(60000, "Your new password is: ") +
                            std::string(2 * 1024 * 1024, 'S') + "\nnext line\n";
                   },
                   {std::string(64, 'S')}});
  cases.push_back(
      {"an encoded key's 200,000 blanks across the cut",
       [] { return std::string(600 * 1024, 'x') + ".pwd" + times(200000, "%20") + "%3AS3CRET\nnext line\n"; },
       {"S3CRET"}});
  cases.push_back({"a player name of 600,000 bytes before the password",
                   [] {
                     return std::string(700 * 1024, 'y') + " /authme register " + times(300000, "x,") +
                            " S3CRET\nnext line\n";
                   },
                   {"S3CRET"}});
  cases.push_back({"a chain of lines each awaiting the next after a long line",
                   [] {
                     std::string text = std::string(1100 * 1024, 'z') + " token:\n";
                     for (int i = 0; i < 100000; ++i) text += i % 2 == 0 ? "x token:\n" : "x Bearer\n";
                     return text + "S3CRET\nnext line\n";
                   },
                   {"S3CRET"}});
  // Each line is the value of the one before and ends in a key or a scheme of its own; the last
  // line kept before a cut is longer than the look back at its end.
  cases.push_back({"a chain of long one-word lines each awaiting the next after a long line",
                   [] {
                     std::string text = std::string(1100 * 1024, 'z') + " token:\n";
                     for (char letter = 'A'; letter <= 'D'; ++letter) {
                       text += std::string(300 * 1024, letter) + (letter % 2 == 1 ? "Bearer\n" : "token:\n");
                     }
                     return text + "S3CRET\nnext line\n";
                   },
                   {std::string(64, 'A'), std::string(64, 'B'), std::string(64, 'D')}});
  cases.push_back({"a start tag with 1.2 MB of attributes closed on the next line",
                   [] { return "cfg <password" + times(300000, " a=1") + "\n>S3CRET</password>\nnext line\n"; },
                   {"S3CRET"}});
  cases.push_back(
      {"a user info right after a letter in a line over 1.1 MiB",
       [] { return std::string(1200 * 1024, 'q') + "xhttps://steve:S3CRET@play.example/ more\nnext line\n"; },
       {"S3CRET"}});
  cases.push_back(repeated_lines("<password"));
  cases.push_back(repeated_lines("a password:"));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedAtTheExportSizes, testing::ValuesIn(export_cases()));

// A line longer than a block, cut right after a key or inside a value of several words: the
// key goes over to the next piece with its value.
TEST(StreamRedactor, CarriesAKeyOverTheSeam) {
  for (const std::size_t block : {std::size_t{1024}, std::size_t{1024 * 1024}}) {
    struct Case {
      std::string end_of_block;  // what the block ends with, after a run of letters
      std::string next;          // what the next block starts with
    };
    const std::vector<Case> cases = {
        {" accessToken: ", "S3CRET and more\nnext line\n"},
        {" password=two ", "words\nnext line\n"},
        {" password=two", " words\nnext line\n"},
        {R"( {"password":"two )", R"(words"} and more)"},
        {" Bearer ", "S3CRET more\n"},
        {" [--accessToken, ", "S3CRET, --uuid, 1]\n"},
        {" https://player:", "S3CRET@host/x\n"},
        // Cut at a NUL inside the user info of an address that starts inside an earlier one.
        {"x://a%s://u\0"s, "user:S3CRET@host/x " + std::string(400, 'y') + "\n"},
        {" pass", "word=S3CRET\n"},
        {" /login ", "S3CRET\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("block {}: {}", block, c.end_of_block));
      const std::string text = std::string(block - c.end_of_block.size(), 'z') + c.end_of_block + c.next;
      const std::string whole = redact(text);
      ASSERT_EQ(whole.find("S3CRET"), std::string::npos);
      ASSERT_EQ(whole.find("words"), std::string::npos);
      for (const std::size_t piece : {std::size_t{4096}, block + 100}) EXPECT_EQ(streamed(text, block, piece), whole);
    }
  }
}

// A run of lines each waiting for the next, longer than the stream holds, is cut inside a line:
// not right after the blank that starts the line closing a split start tag.
TEST(StreamRedactor, KeepsASplitStartTagWithTheLineThatClosesIt) {
  const std::string text =
      "accessToken:\n" + std::string(580, 'y') + " <password\n >S3CRET" + std::string(5000, 'w') + "\nnext line\n";
  const std::string whole = redact(text);
  ASSERT_EQ(whole.find("S3CRET"), std::string::npos);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    const std::string out = streamed(text, 1024, piece);
    EXPECT_EQ(out.find("S3CRET"), std::string::npos) << piece;
    EXPECT_EQ(lines_of(out).size(), lines_of(text).size());
  }
}

// A piece cut inside a line does not start a line: an element after the cut does not stand
// alone on its line, so the next line is not taken as its value (and its own key still masks
// the line after it).
TEST(StreamRedactor, APieceCutInsideALineStartsNoLine) {
  const std::string text =
      std::string(1010, 'y') + "    <password>\nsee password:\n  S3CRET\n" + std::string(2000, 'w') + "\n";
  const std::string whole = redact(text);
  ASSERT_EQ(whole.find("S3CRET"), std::string::npos);
  ASSERT_NE(whole.find("see password:"), std::string::npos);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) EXPECT_EQ(streamed(text, 1024, piece), whole);
}

// A value longer than a block cannot go over whole: it is masked over the seam, to its line's end.
TEST(StreamRedactor, MasksAValueLongerThanABlockToTheLineEnd) {
  const std::string text = "accessToken: " + std::string(300, 'S') + " tail\n" + "quoted {\"password\":\"" +
                           std::string(300, 'T') + "\"} tail\nnext line\n";
  const std::string out = streamed(text, 64, 7);
  EXPECT_EQ(out.find("SSS"), std::string::npos);
  EXPECT_EQ(out.find("TTT"), std::string::npos);
  EXPECT_EQ(lines_of(out).size(), lines_of(text).size());
  EXPECT_EQ(lines_of(out)[2], "next line");
}

// Masking a text whole and masking it streamed in blocks of any size, in pieces of any size, hide
// the same secrets and keep the same lines without secrets; where every line is short against
// the block, the two agree byte for byte.
TEST(StreamRedactor, AgreesWithWholeTextMasking) {
  const std::vector<std::string> plain = {"2025-01-01",
                                          "[Render thread/INFO]:",
                                          "Установка",
                                          "NeoForge",
                                          "mod-1.2.jar",
                                          "caf\xe9",
                                          "\xcf\xf0\xe8\xe2\xe5\xf2",
                                          "x=1",
                                          "a,b",
                                          "{\"user\":1}",
                                          "tokens",
                                          "passport",
                                          "->"};
  // Each secret form, with {} where the secret goes; a form may end its line.
  const std::vector<std::string> forms = {"accessToken: {}",
                                          "password={}",
                                          R"({{"refreshToken":"{}"}})",
                                          "Bearer {}",
                                          "[--accessToken, {}]",
                                          R"(["--accessToken", "{}"])",
                                          "https://u:{}@host/x",
                                          "&quot;token&quot;:&quot;{}&quot;",
                                          "<password>{}</password>",
                                          "/login {}",
                                          "--accessToken\0{}\0"s,
                                          "accessToken:\n    {}",
                                          "Map(password -> {})",
                                          "X-Api-Key: {}",
                                          "client_secret={}",
                                          "Ваш пароль: {}",
                                          "/api/webhooks/1/{}",
                                          "/changepassword old {}",
                                          "Bearer\n  {}",
                                          "<password\n  type=\"plain\">{}</password>",
                                          "password=qwe\xf0{}",
                                          "\xef\xe0\xf0\xee\xeb\xfc: {}"};
  std::size_t failures = 0;
  for (unsigned seed = 1; seed <= 60 && failures == 0; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::string text;
    std::vector<std::string> secrets;
    const std::size_t line_count = 1 + pick(12);
    for (std::size_t line = 0; line < line_count; ++line) {
      // Some lines are long against every block size below.
      const std::size_t words = pick(4) == 0 ? 200 + pick(2000) : 1 + pick(8);
      for (std::size_t w = 0; w < words; ++w) {
        if (w > 0) text += pick(6) == 0 ? "  " : " ";
        std::string form = pick(5) == 0 ? forms[pick(forms.size())] : "";
        // A value on the next line is that whole line, and a chat command takes the rest of its
        // line: such forms end their line.
        if ((form.find('\n') != std::string::npos || form.starts_with("/l") || form.starts_with("/c")) &&
            w + 1 < words) {
          form.clear();
        }
        if (!form.empty()) {
          // A secret, sometimes longer than the smaller blocks.
          std::string secret = fmt::format("S3CRET{}x", secrets.size());
          if (pick(8) == 0) secret += std::string(100 + pick(300), 'Q');
          form.replace(form.find("{}"), 2, secret);
          for (auto at = form.find("{{"); at != std::string::npos; at = form.find("{{")) form.replace(at, 2, "{");
          for (auto at = form.find("}}"); at != std::string::npos; at = form.find("}}")) form.replace(at, 2, "}");
          text += form;
          secrets.push_back(std::move(secret));
        } else {
          text += plain[pick(plain.size())];
        }
      }
      text += pick(3) == 0 ? "\r\n" : "\n";
    }
    const std::string whole = redact(text);
    const auto in_lines = lines_of(text);
    const auto whole_lines = lines_of(whole);
    ASSERT_EQ(whole_lines.size(), in_lines.size()) << "seed " << seed;
    std::size_t longest = 0;
    for (const auto line : in_lines) longest = std::max(longest, line.size() + 2);
    for (const auto& secret : secrets) {
      const auto at = whole.find(secret);
      ASSERT_EQ(at, std::string::npos) << "seed " << seed << ": "
                                       << whole.substr(at - std::min<std::size_t>(at, 200), 300);
    }
    for (const std::size_t block : {64u, 100u, 333u, 1024u, 4096u, 65536u}) {
      for (const std::size_t piece : {1u, 61u, 5000u}) {
        if (piece == 1 && block > 1024) continue;
        SCOPED_TRACE(fmt::format("seed {}, block {}, piece {}", seed, block, piece));
        const std::string out = streamed(text, block, piece);
        for (const auto& secret : secrets) {
          const auto at = out.find(secret);
          EXPECT_EQ(at, std::string::npos) << out.substr(at - std::min<std::size_t>(at, 100), 200);
        }
        const auto out_lines = lines_of(out);
        ASSERT_EQ(out_lines.size(), in_lines.size());
        for (std::size_t i = 0; i < in_lines.size(); ++i) {
          if (whole_lines[i] == in_lines[i]) {
            EXPECT_EQ(out_lines[i], in_lines[i]) << "line " << i;
          }
        }
        if (longest * 4 <= block) {
          EXPECT_EQ(out, whole);
        }
        failures += ::testing::Test::HasFailure() ? 1 : 0;
      }
    }
  }
}

TEST(RedactThreads, ConcurrentCallersAllGetMaskedText) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      for (int n = 0; n < 200; ++n) results[i] = redact("Authorization: Bearer t" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Authorization: <redacted>");
}

}  // namespace
}  // namespace kyv::security

#include "security/redact.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <thread>
#include <vector>

#include "printable.hpp"

namespace kyv::security {
namespace {

struct Case {
  std::string in;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* out) { print_escaped(c.in, out); }

class Redact : public testing::TestWithParam<Case> {};

TEST_P(Redact, MasksOnlyTheSecret) { EXPECT_EQ(redact(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Bearer, Redact,
                         testing::Values(Case{"Bearer abc.DEF-123_~+/=", "Bearer <redacted>"},
                                         Case{"sent bearer    eyJhbGciOi.x_y next", "sent Bearer <redacted> next"},
                                         Case{"BEARER tok", "Bearer <redacted>"},
                                         // Unicode white space counts between the word and the credential.
                                         Case{"Bearer\u00a0tok", "Bearer <redacted>"},
                                         Case{"Bearer\u2003\u3000tok", "Bearer <redacted>"},
                                         // The credential ends at the first character outside its set.
                                         Case{"Bearer tok;rest", "Bearer <redacted>;rest"}, Case{"Bearer", "Bearer"}));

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
        Case{"\xff password=abc \xfe", "\xff password=<redacted> \xfe"},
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

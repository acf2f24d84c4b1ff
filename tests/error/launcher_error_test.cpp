/*
 * Checks the launcher's error value from three sides: how serialize_launcher_error renders it as
 * JSON, how the with_ builders fill or replace its optional detail and recommendation, and what
 * the shared constructors set. Each test starts from test_error, which the checks show gives a
 * non-retryable error holding only a code and a message. Builders return the changed error, so
 * calls chain, and the last call on a field wins.
 */
#include "error/launcher_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "test_error.hpp"

namespace kyv::error {
namespace {

// Compares whole JSON texts, so the expected strings also fix the key order: code, message,
// detail, recommendation, retryable.
std::string dump(const LauncherError& e) { return serialize_launcher_error(e).dump(); }

TEST(LauncherErrorJson, OmitsAbsentDetailAndRecommendationButKeepsEmptyOnes) {
  // An unset detail or recommendation leaves its key out, while an empty string set by a builder
  // still writes the key with "".
  EXPECT_EQ(dump(test_error("X_Y", "m")), R"({"code":"X_Y","message":"m","retryable":false})");
  EXPECT_EQ(dump(test_error("X", "m").with_detail_str("")),
            R"({"code":"X","message":"m","detail":"","retryable":false})");
  EXPECT_EQ(dump(test_error("X", "m").with_recommendation("")),
            R"({"code":"X","message":"m","recommendation":"","retryable":false})");
  EXPECT_EQ(dump(test_error("X", "m").with_recommendation("r").with_detail_str("d").with_retryable(true)),
            R"({"code":"X","message":"m","detail":"d","recommendation":"r","retryable":true})");
}

TEST(LauncherErrorBuilders, LaterValuesReplaceEarlierOnes) {
  // with_detail_int replaces the string detail set before it and stores the number as decimal
  // text, so 42 becomes "42".
  auto e =
      test_error("X", "m").with_detail_str("first").with_detail_int(42).with_recommendation("a").with_recommendation(
          "b");
  EXPECT_EQ(e.detail, "42");
  EXPECT_EQ(e.recommendation, "b");
  EXPECT_EQ(e.code, "X");
  EXPECT_FALSE(e.retryable);
}

TEST(LauncherErrorBuilders, DetailErrorTakesOnlyTheInnerMessage) {
  auto inner = test_error("INNER", "внутренняя").with_detail_str("d").with_recommendation("r");
  // Only the inner error's message becomes the outer detail. The inner detail and recommendation
  // are dropped, and the outer recommendation stays unset.
  auto outer = test_error("OUTER", "внешняя").with_detail_error(inner);
  EXPECT_EQ(outer.detail, "внутренняя");
  EXPECT_EQ(outer.recommendation, std::nullopt);
  EXPECT_EQ(outer.text(), "внешняя");
}

TEST(LauncherErrorBuilders, DetailStatusUsesStandardReasonPhrases) {
  struct Case {
    unsigned status;
    const char* detail;
  } cases[] = {
      {404, "404 Not Found"},
      {200, "200 OK"},
      {416, "416 Range Not Satisfiable"},
      {503, "503 Service Unavailable"},
      {429, "429 Too Many Requests"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  // Each status is followed by its reason phrase. Statuses without one, such as 599 and 0, get
  // "<unknown status code>" after the number instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(test_error("X", "m").with_detail_status(c.status).detail, c.detail);
  }
}

TEST(LauncherErrorBuilders, DetailBytesReplacesInvalidUtf8) {
  const std::string raw =
      "/tmp/\xff"
      "bad/"
      "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0";  // …/папка
  // The lone 0xff byte is not valid UTF-8 and comes out as the replacement character EF BF BD,
  // while the valid multi-byte sequences pass through unchanged.
  auto e = test_error("X", "m").with_detail_bytes(std::filesystem::path(raw));
  EXPECT_EQ(e.detail,
            "/tmp/\xEF\xBF\xBD"
            "bad/папка");
}

// 100,000 missing libraries used to make a detail of megabytes.
TEST(LauncherErrorBuilders, DetailListNamesTheFirstFewAndHowManyInAll) {
  const auto names = [](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= n; ++i) out.push_back("f" + std::to_string(i));
    return out;
  };
  // Up to five names are joined with ", ". From six on, the first five are followed by "…" and the
  // total count, so 100,000 names still give a short detail.
  const struct Case {
    std::size_t count;
    const char* detail;
  } cases[] = {
      {0, ""},
      {1, "f1"},
      {5, "f1, f2, f3, f4, f5"},
      {6, "f1, f2, f3, f4, f5, … (6 in all)"},
      {100'000, "f1, f2, f3, f4, f5, … (100000 in all)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test_error("X", "m").with_detail_list(names(c.count)).detail, c.detail) << c.count;
  }
}

TEST(SharedConstructors, FailedStepsAreRetryableWithTheirRecommendations) {
  const auto ec = std::make_error_code(std::errc::no_such_file_or_directory);
  // The action phrase is put after a fixed prefix to form the message. The detail joins the system
  // message with the error's numeric value in "(os error N)".
  auto io = io_error("прочитать настройки", ec);
  EXPECT_EQ(io.code, "IO_ERROR");
  EXPECT_EQ(io.message, "Не удалось прочитать настройки");
  EXPECT_EQ(io.detail, "No such file or directory (os error 2)");
  EXPECT_EQ(io.recommendation, "Проверьте права доступа и свободное место, затем повторите операцию.");
  EXPECT_TRUE(io.retryable);

  auto net = network_error("получить manifest сборки", "Couldn't connect to server");
  EXPECT_EQ(net.code, "NETWORK_ERROR");
  EXPECT_EQ(net.message, "Не удалось получить manifest сборки");
  EXPECT_EQ(net.detail, "Couldn't connect to server");
  EXPECT_EQ(net.recommendation, "Проверьте подключение к интернету и повторите операцию.");
  EXPECT_TRUE(net.retryable);

  auto tcp = network_error_io("подключиться", std::make_error_code(std::errc::connection_refused));
  EXPECT_EQ(tcp.code, "NETWORK_ERROR");
  EXPECT_EQ(tcp.detail, "Connection refused (os error 111)");
  EXPECT_TRUE(tcp.retryable);

  EXPECT_FALSE(test_error("X", "m").retryable);
}

TEST(SharedConstructors, JsonErrorsCarryTheirPositionWhenKnown) {
  auto at = LauncherError::from(JsonError{"expected value", 3, 14});
  EXPECT_EQ(at.code, "INVALID_JSON");
  EXPECT_EQ(at.message, "Получены некорректные данные");
  EXPECT_EQ(at.detail, "expected value at line 3 column 14");
  EXPECT_EQ(at.recommendation, "Повторите загрузку. Если ошибка сохранится, сообщите администратору.");
  EXPECT_TRUE(at.retryable);
  EXPECT_EQ(LauncherError::from(JsonError{"premature end", 0, 0}).detail, "premature end");
}

}  // namespace
}  // namespace kyv::error

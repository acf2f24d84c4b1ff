/*
 * Turns each call site's error literal into a reference to one row of kErrorList while compiling,
 * so an error is built from the table and never from loose text. ListedRow's consteval
 * constructors search the table, either by code alone or by code and message. Each search ends in
 * has_use, which checks the row fits the alias the call site used: ErrorCode for plain rows,
 * StatusFamily for "{}" codes, StepCode for "{}" messages. Any failed search throws inside
 * constant evaluation, which stops the build. A static_assert at the end rejects duplicate pairs,
 * so a search by code and message finds at most one row.
 */
#pragma once
// Every error code the core answers, with its message: the one place a message is written. Call
// sites build errors from their row (`listed_error("MOD_NOT_FOUND")`), and the compiler refuses a
// code or a code-and-message pair that is not a row here. The page must know every code (checked
// by the error tests).
//
// A code may have several rows when its call sites say different things; those call sites name
// their row by its message too: `listed_error({"DUPLICATE_MOD_ID", "Мод с таким id уже установлен"})`.
// In a code "{}" stands for an HTTP status (GAME_TICKET_404, built by `status_error`); in a message
// "{}" stands for the failed step ("Не удалось прочитать настройки", built by `io_error` and
// `network_error`). An empty message is one a service sends with its own code; the launcher only
// passes it on (`LauncherError::passed_on`).
#include <array>
#include <cstddef>
#include <string_view>

#include "error/launcher_error.hpp"

namespace kyv::error {

// One row of the table. Both views point at string literals, so a row, and any reference to it
// kept by a ListedRow, lives for the whole program.
struct ListedError {
  // A trailing "{}" marks a status family. has_use tests only the end of the code (ends_with), so
  // "{}" anywhere else in a code would not make it one.
  std::string_view code;
  // Empty marks a code a service sends with its own text; such a row passes no use in has_use. A
  // "{}" anywhere in the text marks a step row.
  std::string_view message;
};

// The element type and length are deduced from the initializers. Lookups scan linearly and compare
// strings exactly, so the alphabetical order is for readers only. Codes such as DIAGNOSTICS_ZIP,
// with three rows, can be named only together with one of their messages. Rows with an empty
// message, such as RATE_LIMITED, can be named by no alias, since has_use refuses every use for
// them.
inline constexpr std::array kErrorList = {
    ListedError{"ACCOUNT_CHANGED", "Аккаунт сменился во время запуска"},
    ListedError{"ACCOUNT_MISMATCH", "Сохранённый вход принадлежит другому аккаунту"},
    ListedError{"ACCOUNT_REQUIRED", "Сначала войдите в аккаунт"},
    ListedError{"APP_CONTEXT_INVALID", "Некорректное описание приложения"},
    ListedError{"AUTH_PENDING", "Ожидаю подтверждение в браузере"},
    ListedError{"DATA_DIR_UNAVAILABLE", "Не удалось определить папку данных приложения"},
    ListedError{"DIAGNOSTICS_TASK", "Сбой формирования диагностики"},
    ListedError{"DIAGNOSTICS_ZIP", "Не удалось завершить диагностический архив"},
    ListedError{"DIAGNOSTICS_ZIP", "Не удалось добавить файл в диагностику"},
    ListedError{"DIAGNOSTICS_ZIP", "Не удалось записать системную информацию"},
    ListedError{"DOWNLOAD_CANCELLED", "Загрузка отменена пользователем"},
    ListedError{"DUPLICATE_MOD_FILE", "Manifest содержит дубликат файла мода"},
    ListedError{"DUPLICATE_MOD_FILE", "Файл с таким именем уже существует"},
    ListedError{"DUPLICATE_MOD_ID", "Manifest содержит дубликат id мода"},
    ListedError{"DUPLICATE_MOD_ID", "Мод с таким id уже установлен"},
    ListedError{"EMPTY_CLASSPATH", "Не удалось построить classpath Minecraft"},
    ListedError{"GAME_ALREADY_RUNNING", "Этот профиль уже запущен"},
    ListedError{"GAME_EXITED", "Minecraft завершился с ошибкой"},
    ListedError{"GAME_EXITED_EARLY", "Minecraft завершился во время запуска"},
    ListedError{"GAME_FILE_IS_FOLDER", "На месте файла игры находится папка"},
    ListedError{"GAME_FILE_MISSING", "Не найдены файлы игры"},
    ListedError{"GAME_FOLDER_BUSY", "Другое окно лаунчера работает с этой папкой игры"},
    ListedError{"GAME_NOT_INSTALLED", "Игра ещё не установлена"},
    ListedError{"GAME_PROCESS_UNKNOWN", "Не удалось определить процесс запущенной игры"},
    ListedError{"GAME_RUNNING", "Игра запущена: закройте игру, чтобы изменить файлы"},
    ListedError{"GAME_TICKET_INVALID", "Сервис вернул слишком длинную игровую сессию"},
    ListedError{"GAME_TICKET_RESPONSE", "Сервис вернул некорректную игровую сессию"},
    ListedError{"GAME_TICKET_{}", "Не удалось подтвердить сессию для входа на сервер"},
    ListedError{"HASH_MISMATCH", "Контрольная сумма файла не совпадает"},
    ListedError{"HOST_NOT_ALLOWED", "Источник файла не разрешён"},
    ListedError{"HTTP_ERROR", "Сервер раздачи вернул ошибку"},
    ListedError{"INSECURE_CONFIG_URL", "URL конфигурации должен использовать HTTPS"},
    ListedError{"INSECURE_URL", "Загрузка разрешена только по HTTPS"},
    ListedError{"INSUFFICIENT_SPACE", "Недостаточно свободного места для обновления сборки"},
    ListedError{"INSUFFICIENT_SPACE", "Недостаточно свободного места для установки"},
    ListedError{"INTERNAL_ERROR", "Внутренняя ошибка лаунчера"},
    ListedError{"INVALID_ASSET_HASH", "Индекс ресурсов содержит некорректный хеш объекта"},
    ListedError{"INVALID_CONFIG_CHECKSUM", "Некорректная SHA-256 установщика NeoForge в конфигурации"},
    ListedError{"INVALID_CONFIG_URL", "Некорректный URL в конфигурации"},
    ListedError{"INVALID_CULL_LEAVES_CONFIG", "Не удалось прочитать настройку прозрачности листвы"},
    ListedError{"INVALID_CULL_LEAVES_CONFIG", "Файл настройки прозрачности листвы имеет неверный формат"},
    ListedError{"INVALID_FILE_SIZE", "Размер мода в manifest не может быть нулевым"},
    ListedError{"INVALID_INSTANCE_PATH", "Путь к игре должен быть абсолютным"},
    ListedError{"INVALID_INSTANCE_PATH", "Путь к игре не должен содержать символ «:»"},
    ListedError{"INVALID_JAR", "Файл не является корректным ZIP/JAR"},
    ListedError{"INVALID_JAVA_ENTRY", "Не удалось прочитать архив Java"},
    ListedError{"INVALID_JAVA_ENTRY", "Не удалось распаковать архив Java"},
    ListedError{"INVALID_JSON", "Получены некорректные данные"},
    ListedError{"INVALID_LOADER", "KYV TALMA поддерживает только NeoForge"},
    ListedError{"INVALID_MEMORY", "Некорректный объём памяти"},
    ListedError{"INVALID_MOD_FILE", "Файл мода должен иметь расширение .jar"},
    ListedError{"INVALID_MOD_FILE", "Выберите существующий файл .jar"},
    ListedError{"INVALID_MOD_METADATA", "Не удалось прочитать metadata мода"},
    ListedError{"INVALID_MOD_METADATA", "Некорректная NeoForge metadata"},
    ListedError{"INVALID_MOD_NAME", "Некорректное имя файла"},
    ListedError{"INVALID_MOD_PATH", "Имя файла мода не должно содержать папки"},
    ListedError{"INVALID_MOTION", "Некорректный режим анимаций"},
    ListedError{"INVALID_NATIVE_ARCHIVE", "Некорректная native-библиотека"},
    ListedError{"INVALID_NATIVE_ENTRY", "Не удалось прочитать native-библиотеку"},
    ListedError{"INVALID_NEOFORGE_CHECKSUM", "Официальный репозиторий вернул некорректную SHA-256"},
    ListedError{"INVALID_NEOFORGE_METADATA", "Установленный профиль NeoForge неполон"},
    ListedError{"INVALID_PACK_VERSION", "Версия сборки должна использовать SemVer"},
    ListedError{"INVALID_PARALLELISM", "Допустимо от 1 до 8 параллельных загрузок"},
    ListedError{"INVALID_RESOLUTION", "Минимальное разрешение окна — 800×600"},
    ListedError{"INVALID_SERVER_PORT", "Некорректный порт сервера"},
    ListedError{"INVALID_SHA256", "Некорректная SHA-256 в manifest"},
    ListedError{"INVALID_SOUND_VOLUME", "Некорректная громкость звука"},
    ListedError{"INVALID_TWO_FACTOR", ""},
    ListedError{"INVALID_URL", "Некорректный URL"},
    ListedError{"INVALID_USERNAME", "Имя должно содержать 3–16 латинских букв, цифр или '_'"},
    ListedError{"INVALID_VARINT", "Сервер вернул некорректный protocol-пакет"},
    ListedError{"INVALID_VOICE_CHAT_CONFIG", "Не удалось изменить настройки голосового чата"},
    ListedError{"INVALID_VOICE_INPUT_DEVICE", "Не удалось сохранить название микрофона"},
    ListedError{"IO_ERROR", "Не удалось {}"},
    ListedError{"JAR_SCAN_FAILED", "Не удалось завершить проверку JAR"},
    ListedError{"JAVA_ARCHIVE_TOO_LARGE", "Архив Java распаковывается в слишком большой объём"},
    ListedError{"JAVA_CHECKSUM_MISSING", "В metadata Java отсутствует корректная SHA-256"},
    ListedError{"JAVA_EXECUTABLE_MISSING", "В официальном архиве Java не найден исполняемый файл"},
    ListedError{"JAVA_EXTRACTION_TASK", "Сбой распаковки Java"},
    ListedError{"JAVA_METADATA_HTTP", "Сервис Eclipse Adoptium не вернул сборку Java"},
    ListedError{"JAVA_METADATA_INVALID", "Получена некорректная metadata Java"},
    ListedError{"JAVA_METADATA_MISMATCH", "Minecraft требует другую версию Java"},
    ListedError{"JAVA_PACKAGE_MISSING", "Eclipse Adoptium не вернул пакет Java"},
    ListedError{"JAVA_PATH_INVALID", "Некорректный путь Java"},
    ListedError{"JAVA_PATH_TRAVERSAL", "Архив Java содержит опасный путь"},
    ListedError{"JAVA_PROBE_TIMEOUT", "Java не ответила на проверку вовремя"},
    ListedError{"JAVA_RUNTIME_UNUSABLE", "Установленная Java 21 не прошла проверку"},
    ListedError{"JAVA_URL_MISSING", "В metadata Java отсутствует URL"},
    ListedError{"KEYRING_DELETE", "Не удалось удалить защищённую сессию"},
    ListedError{"KEYRING_UNAVAILABLE", "Системное защищённое хранилище недоступно"},
    ListedError{"KEYRING_UNAVAILABLE", "Системное защищённое хранилище заблокировано"},
    ListedError{"KEYRING_WRITE", "Не удалось сохранить сессию в защищённом хранилище"},
    ListedError{"KYV_AUTH_EXPIRED", "Система аккаунтов вернула уже истёкшую сессию"},
    ListedError{"KYV_AUTH_RESPONSE", "Система аккаунтов вернула некорректный ответ"},
    ListedError{"KYV_AUTH_{}", "Неверное имя или пароль"},
    ListedError{"KYV_AUTH_{}", "Не удалось создать аккаунт"},
    ListedError{"KYV_AUTH_{}", "Система аккаунтов KYV TALMA временно недоступна"},
    ListedError{"MAIN_CLASS_MISSING", "Профиль NeoForge не содержит mainClass"},
    ListedError{"MANAGED_MOD", "Мод из сборки нельзя удалить"},
    ListedError{"MANIFEST_HTTP_ERROR", "Сервер manifest временно недоступен"},
    ListedError{"MANIFEST_IDENTITY", "В manifest отсутствует идентификатор сборки"},
    ListedError{"MANIFEST_REFUSED", "Лаунчер не принял сборку, опубликованную сервером"},
    ListedError{"MANIFEST_SCHEMA", "Неподдерживаемая версия manifest"},
    ListedError{"MANIFEST_TOO_LARGE", "Manifest превышает допустимый размер"},
    ListedError{"METADATA_TOO_LARGE", "Metadata Minecraft превышает допустимый размер"},
    ListedError{"MICROSOFT_ACCESS_TOKEN_MISSING", "Microsoft не вернул access token"},
    ListedError{"MICROSOFT_CLIENT_ID_MISSING", "Лицензионный вход временно недоступен."},
    ListedError{"MICROSOFT_CLIENT_ID_MISSING", "Microsoft-вход не настроен"},
    ListedError{"MICROSOFT_CODE_EXPIRED", "Код Microsoft-входа истёк"},
    ListedError{"MICROSOFT_DEVICE_CODE", "Microsoft не разрешил начать вход"},
    ListedError{"MICROSOFT_DEVICE_RESPONSE", "Microsoft вернул некорректный ответ"},
    ListedError{"MICROSOFT_LOGIN_FAILED", "Microsoft-вход не завершён"},
    ListedError{"MICROSOFT_TOKEN_RESPONSE", "Microsoft вернул некорректный ответ"},
    ListedError{"MINECRAFT_LICENSE_FAILED", "Не удалось подтвердить лицензию Minecraft"},
    ListedError{"MINECRAFT_MAIN_CLASS_MISSING", "Официальная metadata не содержит mainClass"},
    ListedError{"MINECRAFT_METADATA_MISMATCH", "Загружена metadata другой версии Minecraft"},
    ListedError{"MINECRAFT_NAME_MISSING", "В профиле отсутствует имя"},
    ListedError{"MINECRAFT_PROFILE_FAILED", "У аккаунта не найден профиль Minecraft Java Edition"},
    ListedError{"MINECRAFT_PROFILE_RESPONSE", "Minecraft Services вернул некорректный профиль"},
    ListedError{"MINECRAFT_SESSION_RESPONSE", "KYV TALMA вернул некорректный ответ"},
    ListedError{"MINECRAFT_SESSION_TOKEN_MISSING", "KYV TALMA не вернул сессию"},
    ListedError{"MINECRAFT_SESSION_{}", "KYV TALMA не подтвердил лицензионный профиль"},
    ListedError{"MINECRAFT_TOKEN_LIFETIME", "Minecraft Services вернул недопустимый срок действия токена"},
    ListedError{"MINECRAFT_TOKEN_MISSING", "Minecraft Services не вернул access token"},
    ListedError{"MINECRAFT_UUID_MISSING", "В профиле отсутствует UUID"},
    ListedError{"MINECRAFT_VERSION_NOT_FOUND", "Официальный manifest не содержит Minecraft 1.21.1"},
    ListedError{"MISSING_CLIENT_DOWNLOAD", "В metadata Minecraft отсутствует клиентский JAR"},
    ListedError{"MISSING_DOWNLOAD_URL", "В manifest отсутствует URL мода"},
    ListedError{"MISSING_DOWNLOAD_URL", "В manifest отсутствует URL обязательного мода"},
    ListedError{"MISSING_LIBRARY_PATH", "В metadata библиотеки отсутствует путь"},
    ListedError{"MISSING_MOD_ID", "В metadata отсутствует описание мода"},
    ListedError{"MISSING_MOD_ID", "В metadata отсутствует modId"},
    ListedError{"MISSING_MOD_METADATA", "В JAR не найдена NeoForge metadata"},
    ListedError{"MISSING_NATIVE_PATH", "В metadata native-библиотеки отсутствует путь"},
    ListedError{"MISSING_SHA256", "В manifest отсутствует SHA-256"},
    ListedError{"MISSING_SHA256", "В manifest отсутствует SHA-256 обязательного мода"},
    ListedError{"MOD_DEPENDENCY_DISABLED", "Сначала включите зависимости мода"},
    ListedError{"MOD_FILE_CONFLICT", "Целевой файл мода уже существует"},
    ListedError{"MOD_FOLDER_UNUSABLE", "Папка модов недоступна"},
    ListedError{"MOD_HAS_ENABLED_DEPENDENTS", "Этот мод нужен другим включённым модификациям"},
    ListedError{"MOD_NOT_FOUND", "Мод не найден"},
    ListedError{"MOJANG_HTTP_ERROR", "Официальный сервер metadata вернул ошибку"},
    ListedError{"NATIVE_EXTRACTION_FAILED", "Сбой извлечения native-библиотек"},
    ListedError{"NATIVE_PATH_TRAVERSAL", "Native-архив содержит опасный путь"},
    ListedError{"NEOFORGE_CHECKSUM_HTTP", "Не удалось получить официальную checksum NeoForge"},
    ListedError{"NEOFORGE_CHECKSUM_MISMATCH",
                "Официальный репозиторий опубликовал другую SHA-256 установщика NeoForge"},
    ListedError{"NEOFORGE_INSTALLER_NOT_PINNED", "В конфигурации не задана SHA-256 установщика NeoForge"},
    ListedError{"NEOFORGE_INSTALL_FAILED", "Официальный установщик NeoForge завершился с ошибкой"},
    ListedError{"NEOFORGE_INSTALL_TIMEOUT", "Установка NeoForge заняла слишком много времени"},
    ListedError{"NEOFORGE_LIBRARIES_MISSING", "Установщик NeoForge не установил все библиотеки"},
    ListedError{"NEOFORGE_LIBRARY_PATH_UNSAFE", "Профиль NeoForge содержит недопустимый путь библиотеки"},
    ListedError{"NEOFORGE_MAIN_CLASS_INVALID", "Профиль NeoForge содержит некорректный mainClass"},
    ListedError{"NEOFORGE_METADATA_MISSING", "Установщик NeoForge не создал metadata профиля"},
    ListedError{"NEOFORGE_PROFILE_MISMATCH", "Профиль NeoForge предназначен для другой версии Minecraft"},
    ListedError{"NETWORK_ERROR", "Не удалось {}"},
    ListedError{"OPENER_FAILED", "Не удалось открыть адрес"},
    ListedError{"OPEN_LOGS_FAILED", "Не удалось открыть папку логов"},
    ListedError{"PACK_UNKNOWN", "Установленная сборка будет проверена, когда ответит сервер"},
    ListedError{"PAGE_FILE_UNREADABLE", "Не удалось прочитать файл интерфейса"},
    ListedError{"PASSWORD_MISMATCH", "Введённые пароли не совпадают"},
    ListedError{"PASSWORD_POLICY", "Пароль должен содержать от 8 до 32 символов"},
    ListedError{"PATH_TRAVERSAL", "Manifest содержит опасный путь"},
    ListedError{"PROFILE_MISMATCH", "Удалённая сборка предназначена для другой версии игры"},
    ListedError{"PROFILE_MISMATCH", "Установленная сборка предназначена для другой версии игры"},
    ListedError{"RANDOM_UNAVAILABLE", "Не удалось получить случайные данные"},
    ListedError{"RATE_LIMITED", ""},
    ListedError{"REQUIRED_MOD", "Обязательный мод нельзя отключить"},
    ListedError{"SERVER_TIMEOUT", "Сервер не ответил вовремя"},
    ListedError{"SESSION_DAMAGED", "Сохранённый вход повреждён"},
    ListedError{"SESSION_MISSING", "Защищённая сессия не найдена"},
    ListedError{"SESSION_UNCONFIRMED", "Сохранённый вход Microsoft не подтверждён"},
    ListedError{"SETTINGS_RESET", "Файл настроек повреждён"},
    ListedError{"SETTINGS_RESET", "Файл настроек не удалось прочитать"},
    ListedError{"SIZE_MISMATCH", "Размер загруженного файла не совпадает"},
    ListedError{"SIZE_MISMATCH", "Размер файла не совпадает"},
    ListedError{"STATUS_PROTOCOL", "Сервер вернул неожиданный status-пакет"},
    ListedError{"STATUS_TOO_LARGE", "Ответ статуса сервера слишком большой"},
    ListedError{"THREAD_START_FAILED", "Не удалось запустить служебный поток"},
    ListedError{"TOKEN_EXCHANGE_FAILED", "Сервис авторизации отклонил запрос"},
    ListedError{"TWO_FACTOR_REQUIRED", ""},
    ListedError{"UNRESOLVED_LAUNCH_ARGUMENT", "Профиль игры содержит неподдерживаемый аргумент запуска"},
    ListedError{"UNSAFE_INSTANCE_PATH", "Нельзя использовать корневую или домашнюю папку как экземпляр игры"},
    ListedError{"UNSAFE_PATH", "Недопустимый путь файла"},
    ListedError{"UNSAFE_TOGGLEABLE_MOD", "Выключать можно только чисто клиентские моды"},
    ListedError{"UNSUPPORTED_PROFILE", "Конфигурация содержит неподдерживаемый игровой профиль"},
    ListedError{"UPDATE_CHECK_FAILED", "Не удалось проверить актуальность сборки перед запуском"},
    ListedError{"UPDATE_REQUIRED", "Доступна сборка KYV TALMA "},
    ListedError{"UPDATE_ROLLBACK_FAILED",
                "Обновление не применено, и предыдущие файлы не удалось восстановить полностью"},
    ListedError{"UPDATE_ROLLED_BACK", "Обновление не применено; предыдущие файлы восстановлены"},
    ListedError{"VERIFY_AFTER_INSTALL", "После установки повреждены обязательные файлы"},
    ListedError{"WINDOW_SHELL_FAILED", "Не удалось запустить окно лаунчера"},
    ListedError{"XBOX_FAMILY_REQUIRED", "Для этого аккаунта требуется настройка семейной группы Xbox"},
    ListedError{"XBOX_LOGIN_FAILED", "Не удалось подключить игровой профиль Microsoft"},
    ListedError{"XBOX_PROFILE_MISSING", "Для Microsoft-аккаунта не создан профиль Xbox"},
    ListedError{"XBOX_REGION_RESTRICTED", "Microsoft не разрешил вход для текущего профиля Xbox"},
    ListedError{"XBOX_TOKEN_MISSING", "Xbox Live не вернул токен"},
    ListedError{"XBOX_USER_HASH_MISSING", "Xbox Live не вернул user hash"},
    ListedError{"XSTS_LOGIN_FAILED", "Не удалось подтвердить игровой профиль Microsoft"},
    ListedError{"XSTS_TOKEN_MISSING", "XSTS не вернул токен"},
};

// How a row is built: as written, with an HTTP status in its code, or with the failed step in its
// message. A service's own code (empty message) is never built, only passed on.
enum class RowUse { kPlain, kStatus, kStep };

// Classifies a row by two tests and answers whether it fits `use`. For {"GAME_TICKET_{}", "Не
// удалось подтвердить…"}, status is true and step is false, so only kStatus passes. For
// {"IO_ERROR", "Не удалось {}"}, status is false and step is true, so only kStep passes. A row
// with "{}" in both code and message would fit none of the three uses.
constexpr bool has_use(const ListedError& row, RowUse use) {
  // Checked before the "{}" tests, so a passed-on row fails every use whatever its code looks
  // like.
  if (row.message.empty()) return false;
  const bool status = row.code.ends_with("{}");
  const bool step = row.message.find("{}") != std::string_view::npos;
  switch (use) {
    case RowUse::kPlain:
      // Plain rows are built as written: neither the code nor the message may have a placeholder
      // left to fill.
      return !status && !step;
    case RowUse::kStatus:
      return status && !step;
    case RowUse::kStep:
      return step && !status;
  }
  // The switch covers all three enumerators. This return is reached only for a value cast outside
  // them, and it keeps the function from ending without a value.
  return false;
}

// A row of the list, found while compiling: an unlisted code, an unlisted pair, a code of several
// rows named without its message, or a row of another use does not build.
template <RowUse Use>
class ListedRow {
 public:
  // Implicit: the call site writes the code as a plain literal.
  consteval ListedRow(const char* code) : row_(&only_row(code)) {}
  // Matches code and message exactly, byte for byte. It also accepts a code that has a single row,
  // so naming the message is never wrong, only sometimes required.
  consteval ListedRow(const char* code, const char* message) : row_(&exact_row(code, message)) {}

  // Never dangles or is null: the constructors succeed only after finding a row in kErrorList, and
  // a failed search stops the build.
  [[nodiscard]] constexpr const ListedError& row() const { return *row_; }

 private:
  // A throw reached during consteval evaluation makes the call not a constant expression, so the
  // build fails with this text in the diagnostic. For example, listed_error("IO_ERROR") finds
  // IO_ERROR's single row, but its message holds "{}", so the kPlain check throws here.
  static consteval const ListedError& checked(const ListedError& row) {
    // Runs after the row is found, so a call site is told about a wrong use only when its code or
    // pair is listed.
    if (!has_use(row, Use)) throw "this row of kErrorList is built another way";
    return row;
  }

  // Indices, not pointers: the sanitizer build rejects comparing a row's address with null while
  // compiling.
  static consteval const ListedError& only_row(std::string_view code) {
    // One past the last index can never be a real position, so it marks "not found yet" without a
    // pointer, per the note above.
    constexpr std::size_t kNone = kErrorList.size();
    std::size_t found = kNone;
    // The scan does not stop at the first match, so that a second row with the same code is caught
    // rather than silently ignored.
    for (std::size_t i = 0; i < kErrorList.size(); ++i) {
      if (kErrorList[i].code != code) continue;
      // For example, listed_error("DUPLICATE_MOD_ID") meets its second row here and throws. The
      // call site must write the pair form instead.
      if (found != kNone) throw "the code has several rows in kErrorList: name its message too";
      found = i;
    }
    // No row had this code at all, for example a typo or a code not yet added to the table.
    if (found == kNone) throw "error code missing from kErrorList";
    // The single row is found, and it must still fit this alias's use.
    return checked(kErrorList[found]);
  }

  // Returns the first row that matches. Because the static_assert below forbids repeated pairs,
  // the first match is also the only one.
  static consteval const ListedError& exact_row(std::string_view code, std::string_view message) {
    for (const auto& e : kErrorList) {
      // Compares both fields, so a code of several rows resolves to the one whose message was
      // written.
      if (e.code == code && e.message == message) return checked(e);
    }
    // Reached after the whole table is scanned. Either the code is unknown, or the message differs
    // even slightly from every row of that code.
    throw "code and message are not a row of kErrorList";
  }

  // Set only by the consteval constructors, so it always points into kErrorList. A ListedRow is
  // one pointer wide and is cheap to pass by value to listed_error and status_error.
  const ListedError* row_;
};

using ErrorCode = ListedRow<RowUse::kPlain>;
using StatusFamily = ListedRow<RowUse::kStatus>;
using StepCode = ListedRow<RowUse::kStep>;

// No row is listed twice: a call site naming it would not know which one it gets.
static_assert([] {
  // Compares each unordered pair of rows once, because j starts past i. The cost is quadratic in
  // the table's length, but it is paid only at compile time.
  for (std::size_t i = 0; i < kErrorList.size(); ++i) {
    for (std::size_t j = i + 1; j < kErrorList.size(); ++j) {
      // Only identical code-and-message pairs are rejected. A code may repeat with different
      // messages, as DUPLICATE_MOD_FILE does, and a message may repeat under different codes, as
      // "Microsoft вернул некорректный ответ" does.
      if (kErrorList[i].code == kErrorList[j].code && kErrorList[i].message == kErrorList[j].message) return false;
    }
  }
  // Reached when no pair repeats. The lambda runs during compilation, and a false answer fails the
  // static_assert and stops the build.
  return true;
}());

// The row as written: listed_error("SIZE_MISMATCH").
[[nodiscard]] LauncherError listed_error(ErrorCode code);
// A family's row with the HTTP status in its code: status_error("GAME_TICKET_{}", 404) answers
// GAME_TICKET_404.
[[nodiscard]] LauncherError status_error(StatusFamily family, long status);

}  // namespace kyv::error

namespace kyv {
using error::listed_error;
using error::status_error;
}  // namespace kyv

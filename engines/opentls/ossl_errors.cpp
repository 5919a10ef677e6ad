// The error table of the OpenSSL engine: the texts GetCryptoErrorString answers.
#include <algorithm>
#include <array>
#include <utility>

#include "ce_ossl.h"

namespace opentls {

namespace {

// Pairs one engine result code with its message text. The table below holds one such pair per code
// that has a text: the engine's own codes -1 to -71, and certificate verification codes, which
// follow the rule in opentls_codes.h that library verification error n is answered as -(200 + n).
// So library error 19 is stored under -219, and error 2 is stored under -202.
struct TErrorText {
  // This is the negative result code that ErrorText matches exactly. Each code should appear only
  // once in the table, because the lookup stops at the first match, so a second entry with the
  // same code would never be returned.
  int32_t Code;
  // The view points at a u"" string literal, which has static storage duration. A view that
  // ErrorText returns therefore stays valid for the whole run of the program, and the caller
  // neither owns nor frees it. Nothing in the table is built at run time.
  std::u16string_view Text;
};

// clang-format off
constexpr TErrorText kErrorTexts[] = {
    {-1, u"Невозможно проинициализировать криптографическое ядро Open SSL."},
    {-2, u"Невозможно проинициализировать управляющую структуру для подписи по алгоритму DSA."},
    {-3, u"Подпись по алгоритму DSA невозможна."},
    {-4, u"Невозможно проинициализировать управляющую структуру для подписи по алгоритму RSA."},
    {-5, u"Подпись по алгоритму RSA невозможна."},
    {-6, u"Запрос на выделение памяти вернул нулевое значение. Нехватка свободной оперативной памяти."},
    {-7, u"Невозможно зашифровать сеансовый ключ (RSA). Функция шифрования возвращает неверный размер шифрованной последовательности"},
    {-8, u"Невозможно расшифровать сеансовый ключ (RSA)."},
    {-9, u"Структура ключа RSA нарушена."},
    {-10, u"Невозможно проинициализировать генератор случайных чисел."},
    {-11, u"Неверный формат блока шифрованных данных. Алгоритм RC2_ECB."},
    {-12, u"Неверный формат блока шифрованных данных. Алгоритм RC5_ECB."},
    {-13, u"На обработку поступил сертификат (запрос на сертификат) формат которого не поддерживается в рамках системы."},
    {-14, u"Исключительная ситуация при выполнении библиотечной функции. "},
    {-15, u"Ошибка при обращении к заданному файлу сертификата."},
    {-16, u"Невозможно получить открытый ключ RSA из сертификата."},
    {-17, u"Ошибка проверки подписи под сертификатом."},
    {-18, u"Невозможно проверить подпись под сертификатом."},
    {-19, u"Невозможно сформировать Subject сертификата. Переданы данные неверного формата."},
    {-20, u"Ошибка записи файла сертификата/запроса на сертификат/секретного ключа/CRL."},
    {-21, u"Невозможно сформировать Subject сертификата. Переданы данные неверного формата."},
    {-22, u"Ошибка чтения файла секретного ключа."},
    {-23, u"Неверный формат файла секретного ключа."},
    {-24, u"Невозможно получить серийный номер (UID) сертификата."},
    {-25, u"В функцию передан нулевой указатель или данные заведомо неверной длины."},
    {-26, u"Параметры Time Out и Key Length должны быть целыми не отрицательными числами."},
    {-27, u"Для формирования запроса на сертификат необходимо заполнить параметры Key Gen."},
    {-28, u"Не задан файл секретного ключа."},
    {-29, u"Ошибка ввода-вывода при работе с файлами."},
    {-30, u"Задан неверный алгоритм хеширования. Допустимые значения: SHA,MD5. При проверке подписи эта ошибка может возникнуть из-за неверного либо устаревшего формата подписи."},
    {-31, u"UID не задан или имеет заведомо неверный формат. UID должен быть равен серийному номеру сертификата без пробелов."},
    {-32, u"Список абонентов не содержит сертификата, соответствующего заданному UID'у"},
    {-33, u"Невозможно дублировать контекст сертификата. Сертификат имеет неверный формат, либо произошел сбой в криптоядре."},
    {-34, u"Не задан или задан неверно UID адресата для шифрования."},
    {-35, u"Задан неверный алгоритм шифрования. Допустимые значения: RC4,RC2_ECB,RC2_CBC,RC5_ECB,RC5_CBC."},
    {-36, u"Блок данных для расшифрования имеет неверный формат. Данные повреждены."},
    {-37, u"Данные зашифрованы для другого абонента"},
    {-38, u"Данные зашифрованы на сертификате, не соответствующем секретному ключу получателя."},
    {-39, u"Нарушена целостность зашифрованных данных."},
    {-40, u"Ошибка чтения файла сертификата. Файл задан неверно или имеет неверный формат."},
    {-41, u"Невозможно включить в каталог абонентов сертификат серийный номер которого совпадает с серийным номером сертификата владельца ключей."},
    {-42, u"Неверно задан каталог сертификатов абонентов."},
    {-43, u"В заданном каталоге абонентов отсутствует сертификат, соответствующий заданному UID'у"},
    {-44, u"Невозможно удалить собственный сертификат."},
    {-45, u"Невозможно создать запрос на сертификат. Невозможно получить handle алгоритма shaWithRSAEncryption."},
    {-46, u"Не задан, или задан неверно каталог удаленной перегенерации."},
    {-47, u"Функция не поддерживается."},
    {-48, u"Невозможно обработать сертификат. Превышено ограничение на размер сертификата."},
    {-49, u"Не найден файл нового секретного ключа. Невозможно завершить перегенерацию."},
    {-50, u"Неверный формат запроса на сертификат."},
    {-51, u"Невозможно проверить сертификат. Возможно формат сертификата или CRL не поддерживается."},
    {-52, u"На обработку поступил CRL формат которого не поддерживается."},
    {-53, u"Ошибка ввода-вывода при обращении к файлу CRL."},
    {-54, u"Не задан или не найден каталог сертификатов центров сертификации."},
    {-55, u"Не задан или не найден каталог CRL."},
    {-56, u"Сертификат отозван (найден в CRL)."},
    {-57, u"Подпись под CRL неверна, её невозможно проверить, либо в каталоге сертификатов центров сертификации отсутствует соответствующий издатель."},
    {-58, u"Длина ключа должна быть кратна 8-ми, в диапозоне 512 - 2048"},
    {-59, u"Сбой при снятии подписи. Возможно на проверку поступил блок данных с подписью неверного формата."},
    {-60, u"Неверный формат подписи, либо блока данных с подписью."},
    {-61, u"Произошла ошибка при проверке полученного сертификата на действительность и соответствие новому секретному ключу."},
    {-62, u"Отсутствует настроечный параметр с заданным номером."},
    {-63, u"Ошибка генератора случайных чисел. Невозможно загрузить библиотеку ПБЗИ libeay32.dll"},
    {-64, u"Ошибка генератора случайных чисел. Библиотека libeay32.dll не содержит всех необходимых для корректной работы функций. Проверьте версию libeay32.dll"},
    {-65, u"Невозможно загрузить библиотеку ПБЗИ libeay32.dll"},
    {-66, u"Библиотека libeay32.dll не содержит всех необходимых для корректной работы функций. Проверьте версию libeay32.dll"},
    {-67, u"Исключительная ситуация при вызове функции библиотеки libeay32.dll"},
    {-68, u"Неверный формат подписи."},
    {-69, u"Данная версия библиотеки OpenSSL не поддерживается."},
    {-70, u"Невозможно получить открытый ключ RSA."},
    {-71, u"Секретный ключ не соответствует сертификату."},
    {-202, u"Open SSL certificate verification error. The issuer certificate could not be found: this occurs if the issuer certificate of an untrusted certificate cannot be found."},
    {-203, u"Open SSL certificate verification error. The CRL of a certificate could not be found. Unused."},
    {-204, u"Open SSL certificate verification error. The certificate signature could not be decrypted. This means that the actual signature value could not be determined rather than it not matching the expected value, this is only meaningful for RSA keys."},
    {-205, u"Open SSL certificate verification error. The CRL signature could not be decrypted: this means that the actual signature value could not be determined rather than it not matching the expected value. Unused."},
    {-206, u"Open SSL certificate verification error. The public key in the certificate SubjectPublicKeyInfo could not be read."},
    {-207, u"Open SSL certificate verification error. The signature of the certificate is invalid."},
    {-208, u"Open SSL certificate verification error. CRL signature failure"},
    {-209, u"Open SSL certificate verification error. The certificate is not yet valid: the notBefore date is after the current time."},
    {-210, u"Open SSL certificate verification error. The certificate has expired: that is the notAfter date is before the current time."},
    {-211, u"Open SSL certificate verification error. The CRL is not yet valid. Unused."},
    {-212, u"Open SSL certificate verification error. The CRL has expired. Unused."},
    {-213, u"Open SSL certificate verification error. The certificate notBefore field contains an invalid time."},
    {-214, u"Open SSL certificate verification error. The certificate notAfter field contains an invalid time."},
    {-215, u"Open SSL certificate verification error. The CRL lastUpdate field contains an invalid time. Unused."},
    {-216, u"Open SSL certificate verification error. The CRL nextUpdate field contains an invalid time. Unused."},
    {-217, u"Open SSL certificate verification error. An error occurred trying to allocate memory. This should never happen."},
    {-218, u"Open SSL certificate verification error. The passed certificate is self signed and the same certificate cannot be found in the list of trusted certificates."},
    {-219, u"Open SSL certificate verification error. The certificate chain could be built up using the untrusted certificates but the root could not be found locally."},
    {-220, u"Open SSL certificate verification error. The issuer certificate of a locally looked up certificate could not be found. This normally means the list of trusted certificates is not complete."},
    {-221, u"Open SSL certificate verification error. No signatures could be verified because the chain contains only one certificate and it is not self signed."},
    {-222, u"Open SSL certificate verification error. The certificate chain length is greater than the supplied maximum depth. Unused."},
    {-223, u"Open SSL certificate verification error. The certificate has been revoked. Unused."},
    {-224, u"Open SSL certificate verification error. A CA certificate is invalid. Either it is not a CA or its extensions are not consistent with the supplied purpose."},
    {-225, u"Open SSL certificate verification error. The basicConstraints pathlength parameter has been exceeded."},
    {-226, u"Open SSL certificate verification error. The supplied certificate cannot be used for the specified purpose."},
    {-227, u"Open SSL certificate verification error. The root CA is not marked as trusted for the specified purpose."},
    {-228, u"Open SSL certificate verification error. The root CA is marked to reject the specified purpose."},
    {-229, u"Open SSL certificate verification error. The current candidate issuer certificate was rejected because its subject name did not match the issuer name of the current certificate. Only displayed when the B<-issuer_checks> option is set."},
    {-230, u"Open SSL certificate verification error. The current candidate issuer certificate was rejected because its subject key identifier was present and did not match the authority key identifier current certificate."},
    {-231, u"Open SSL certificate verification error. The current candidate issuer certificate was rejected because its issuer name and serial number was present and did not match the authority key identifier of the current certificate."},
    {-232, u"Open SSL certificate verification error. The current candidate issuer certificate was rejected because its keyUsage extension does not permit certificate signing."},
    {-250, u"Open SSL certificate verification error. An application specific error. Unused."},
};
// clang-format on

}  // namespace

std::u16string_view TOSSLEngine::ErrorText(int32_t code) {
  // The entries happen to run in falling code order (-1 down to -71, then -202 down to -250), but
  // the scan compares every entry in turn and does not rely on that order. A new code can
  // therefore go anywhere in the table, as long as it is not a duplicate. Lookups take time in
  // proportion to the table's size, about a hundred entries.
  for (const TErrorText& e : kErrorTexts)
    if (e.Code == code) return e.Text;
  // An empty view is the only sign that the code has no text, so callers must test it for
  // emptiness rather than expect a default message. For example, library verification error 33
  // becomes -233, which no entry carries, so the loop finishes without a match and this empty view
  // is what the caller gets.
  return {};
}

}  // namespace opentls

#pragma once

#include "model/DravoError.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace dravo {

// ChaCha20-Poly1305 (RFC 8439, 96-bit nonce) in combined form: nonce,
// ciphertext, 16-byte tag.
namespace chachapoly {

inline constexpr qsizetype kKeySize = 32;
inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;

enum class OpenError {
    tooShort,             // fewer bytes than nonce and tag
    authenticationFailed, // wrong key, or changed or foreign bytes
    cryptoFailure,        // the library refused (bad key size, out of memory)
};

// Nonce + ciphertext + tag; none when the library fails or the key or nonce
// has the wrong size.
std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                               const QByteArray& additionalData = {});
std::variant<QByteArray, OpenError> open(const QByteArray& key, const QByteArray& combined,
                                         const QByteArray& additionalData = {});

// Bytes from the system's secure random source; none when it fails.
std::optional<QByteArray> randomBytes(qsizetype count);

} // namespace chachapoly

QByteArray sha256(const QByteArray& bytes);

// The password-sealed connection file (".dravoconnection"): the JSON of one
// exported connection sealed under the SHA-256 digest of the password's UTF-8
// bytes, with a fresh random nonce per file. No header and no salt: other
// installations read exactly this layout.
namespace connectionfile {

inline const QString kExtension = QStringLiteral("dravoconnection");
// Files larger than this are no connection files; they are refused unread.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;

QByteArray keyForPassword(const QString& password);

std::variant<QByteArray, DravoError> seal(const QByteArray& json, const QString& password);

enum class ReadError {
    unreadable,           // missing, not a regular file, or a read failure
    tooLarge,             // larger than kMaxFileSize
    tooShort,             // fewer than 28 bytes
    authenticationFailed, // wrong password, or not a connection file
    cryptoFailure,
    undecodable,          // opened, but the JSON is no exported connection
};

// Opens a whole file's bytes: the JSON text of the exported connection.
std::variant<QByteArray, ReadError> open(const QByteArray& fileBytes, const QString& password);

// Reads a file after checking that it is a regular file of sane size.
std::variant<QByteArray, ReadError> readFile(const QString& path);

// The text the importer shows when a file does not open under the password.
QString authenticationFailedText();

// Replaces the file at `path` atomically, readable by the owner only.
std::optional<DravoError> writeFile(const QString& path, const QByteArray& bytes);

} // namespace connectionfile

} // namespace dravo

/*
 * Turns the JSON of a connection into a password-sealed file and back. On the way out, the
 * password is hashed to a key, a random nonce is drawn, the JSON is encrypted and the result is
 * written by atomic replacement. On the way in, the file is read under a size limit, split into
 * nonce, ciphertext and tag, and given back as JSON only if the tag matches. Reading the file and
 * opening its bytes are separate steps, so the same bytes can be tried with several passwords.
 */
#include "model/ConnectionFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace dravo {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// data() detaches a shared array first, so writing through this pointer cannot change another copy
// of the bytes.
unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

QString tr(const char* text)
{
    return QCoreApplication::translate("ConnectionFile", text);
}

} // namespace

namespace chachapoly {

// The result is always 28 bytes longer than the plaintext: 100 bytes become 12 + 100 + 16 = 128.
std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                               const QByteArray& additionalData)
{
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = context.get();
    // The order matters: cipher first, then the nonce length, and only then the key and nonce,
    // which are read according to those settings.
    if (EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(kNonceSize), nullptr) != 1
        || EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;

    int length = 0;
    // A null output pointer marks the input as additional data: it is covered by the tag but not
    // stored. It has to go in before the plaintext.
    if (!additionalData.isEmpty()
        && EVP_EncryptUpdate(ctx, nullptr, &length, bytes(additionalData), int(additionalData.size())) != 1)
        return std::nullopt;

    QByteArray combined = nonce;
    combined.resize(kNonceSize + plaintext.size() + kTagSize);
    unsigned char* out = bytes(combined) + kNonceSize;
    int written = 0;
    // Empty plaintext skips the update and still yields a valid 28-byte result, a nonce and a tag.
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx, out, &length, bytes(plaintext), int(plaintext.size())) != 1)
            return std::nullopt;
        written = length;
    }
    if (EVP_EncryptFinal_ex(ctx, out + written, &length) != 1)
        return std::nullopt;
    written += length;
    // The cipher does not pad, so the ciphertext is as long as the plaintext; any other length
    // would put the tag at the wrong offset.
    if (written != plaintext.size())
        return std::nullopt;
    // The tag exists only after the final call, and it goes directly behind the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), out + written) != 1)
        return std::nullopt;
    return combined;
}

std::variant<QByteArray, OpenError> open(const QByteArray& key, const QByteArray& combined,
                                         const QByteArray& additionalData)
{
    // Has to come before the slicing below: with fewer than 28 bytes cipherSize would be negative.
    if (combined.size() < kNonceSize + kTagSize)
        return OpenError::tooShort;
    if (key.size() != kKeySize)
        return OpenError::cryptoFailure;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return OpenError::cryptoFailure;
    EVP_CIPHER_CTX* ctx = context.get();

    const qsizetype cipherSize = combined.size() - kNonceSize - kTagSize;
    const unsigned char* nonce = bytes(combined);
    const unsigned char* ciphertext = nonce + kNonceSize;
    // A separate copy, because the control call that sets the tag takes a writable pointer and
    // `combined` is const.
    QByteArray tag = combined.right(kTagSize);

    if (EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(kNonceSize), nullptr) != 1
        || EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), nonce) != 1)
        return OpenError::cryptoFailure;

    int length = 0;
    // Must be the same additional data that was given to seal, or the tag check fails.
    if (!additionalData.isEmpty()
        && EVP_DecryptUpdate(ctx, nullptr, &length, bytes(additionalData), int(additionalData.size())) != 1)
        return OpenError::cryptoFailure;

    QByteArray plaintext(cipherSize, Qt::Uninitialized);
    int written = 0;
    if (cipherSize > 0) {
        if (EVP_DecryptUpdate(ctx, bytes(plaintext), &length, ciphertext, int(cipherSize)) != 1)
            return OpenError::cryptoFailure;
        written = length;
    }
    // The expected tag has to be set before the final call, which compares it with the computed
    // one.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTagSize), bytes(tag)) != 1)
        return OpenError::cryptoFailure;
    // The tag is checked here; nothing decrypted is handed out before it passed.
    if (EVP_DecryptFinal_ex(ctx, bytes(plaintext) + written, &length) != 1)
        return OpenError::authenticationFailed;
    return plaintext;
}

// A count of 0 gives an empty array without asking the random source.
std::optional<QByteArray> randomBytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), int(count)) != 1)
        return std::nullopt;
    return out;
}

} // namespace chachapoly

// Gives an empty array on failure. Used as a key, that is caught by the key size checks in
// chachapoly::seal and open, so nothing is encrypted under it.
QByteArray sha256(const QByteArray& input)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_Digest(input.constData(), std::size_t(input.size()), bytes(digest), &size, EVP_sha256(), nullptr) != 1
        || size != 32)
        return {};
    return digest;
}

namespace connectionfile {

QByteArray keyForPassword(const QString& password)
{
    return sha256(password.toUtf8());
}

// The same password gives the same key for each file, so the fresh nonce is what keeps two files
// from sharing a key stream. It must never be fixed or reused.
std::variant<QByteArray, DravoError> seal(const QByteArray& json, const QString& password)
{
    const auto nonce = chachapoly::randomBytes(chachapoly::kNonceSize);
    if (!nonce)
        return DravoError::generalError(tr("No random bytes are available to encrypt the file."));
    auto sealed = chachapoly::seal(keyForPassword(password), *nonce, json);
    if (!sealed)
        return DravoError::generalError(tr("The connection could not be encrypted."));
    return std::move(*sealed);
}

// Decrypts but does not look at the JSON, so it never returns ReadError::undecodable.
std::variant<QByteArray, ReadError> open(const QByteArray& fileBytes, const QString& password)
{
    auto opened = chachapoly::open(keyForPassword(password), fileBytes);
    if (auto* plaintext = std::get_if<QByteArray>(&opened))
        return std::move(*plaintext);
    switch (std::get<chachapoly::OpenError>(opened)) {
    case chachapoly::OpenError::tooShort:
        return ReadError::tooShort;
    case chachapoly::OpenError::authenticationFailed:
        return ReadError::authenticationFailed;
    case chachapoly::OpenError::cryptoFailure:
        break;
    }
    return ReadError::cryptoFailure;
}

std::variant<QByteArray, ReadError> readFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return ReadError::unreadable;
    // Exactly 1048576 bytes still pass; one more is refused.
    if (info.size() > kMaxFileSize)
        return ReadError::tooLarge;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadError::unreadable;
    // Read at most one byte past the limit: the file may grow after the check.
    QByteArray content = file.read(kMaxFileSize + 1);
    // read() gives an empty array both for an empty file and for a failure; only the error state
    // tells them apart. An empty file is returned as empty content, which open then reports as
    // tooShort.
    if (file.error() != QFileDevice::NoError)
        return ReadError::unreadable;
    if (content.size() > kMaxFileSize)
        return ReadError::tooLarge;
    return content;
}

QString authenticationFailedText()
{
    return tr("Password is wrong or file is not supported");
}

// None means success; an error carries the reason.
std::optional<DravoError> writeFile(const QString& path, const QByteArray& content)
{
    // The bytes go to a temporary file that takes the place of `path` at commit, so an existing
    // file stays intact if an earlier step fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return DravoError::generalError(file.errorString());
    // The file may hold passwords: owner-only before any byte is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return DravoError::generalError(file.errorString());
    }
    if (file.write(content) != content.size()) {
        // Taken before cancelWriting, which sets an error text of its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return DravoError::generalError(reason);
    }
    if (!file.commit())
        return DravoError::generalError(file.errorString());
    return std::nullopt;
}

} // namespace connectionfile

} // namespace dravo

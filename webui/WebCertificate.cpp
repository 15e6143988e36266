#include "webui/WebCertificate.h"

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/HostInfo.h"
#include "messages/MessageFormat.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

constexpr long validSeconds = 31536000;

/// Restores the process's umask when the operation ends, also by an exception.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t saved;
};

error creationError(const std::string& text)
{
    ERR_clear_error();
    return error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe) << text;
}

/// A positive random 63-bit serial from the kernel's random source, so that
/// a certificate made again never repeats the one a browser remembers.
std::uint64_t randomSerial()
{
    for (;;) {
        std::uint64_t value = 0;
        ssize_t got = ::getrandom(&value, sizeof value, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof value)) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "getrandom: " << std::strerror(errno);
        }
        value &= 0x7fffffffffffffffULL;
        if (value != 0) {
            return value;
        }
    }
}

bool addEntry(X509_NAME* name, const char* field, const std::string& value, std::size_t limit)
{
    std::string text = value.substr(0, limit);
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text.c_str()),
                                      -1, -1, 0) == 1;
}

}  // namespace

WebCertificate::WebCertificate() : filePath(get_home_dir())
{
    stripTrailing(filePath, '/');
    const std::string directory = filePath + "/.morvane";
    filePath = directory + "/morvane.pem";
    fileops::create_directory(directory);
}

WebCertificate::~WebCertificate()
{
    EVP_PKEY_free(key);
    X509_free(certificate);
    if (file >= 0) {
        ::close(file);
    }
    if (removeFile && ::unlink(filePath.c_str()) != 0 && errno != ENOENT) {
        Log::Line(Log::notice) << "Cannot remove certificate file " + filePath;
    }
    ERR_clear_error();
}

std::string WebCertificate::getOrCreate()
{
    struct stat st;
    if (::lstat(filePath.c_str(), &st) != 0) {
        create();
    }
    return filePath;
}

std::string WebCertificate::makeWhenMissing()
{
    WebCertificate certificate;
    return certificate.getOrCreate();
}

void WebCertificate::create()
{
    Log::Line(Log::info) << "Generate self-signed certificate for access to web interface to " + filePath;
    UmaskGuard mask(077);
    // O_EXCL: a file that turned up meanwhile, or a link planted at the path,
    // is never written through.
    file = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_file_create", {filePath});
    }
    removeFile = true;

    Log::Line(Log::info) << "Generating private key ";
    EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (keyContext == nullptr) {
        throw creationError("Error certificate creation: unable to create EVP_PKEY structure");
    }
    bool generated = EVP_PKEY_keygen_init(keyContext) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(keyContext, bits) == 1 &&
                     EVP_PKEY_keygen(keyContext, &key) == 1;
    EVP_PKEY_CTX_free(keyContext);
    if (!generated) {
        throw creationError("Error certificate creation: unable to generate" + std::to_string(bits) + "-bits RSA key");
    }

    Log::Line(Log::info) << "Generating x509 certificate ";
    certificate = X509_new();
    if (certificate == nullptr) {
        throw creationError("Error certificate creation: unable to create X509 structure.");
    }
    // A host that has neither a name nor an address still needs a common name.
    std::string host = hostDisplayName();
    if (host.empty()) {
        host = "localhost";
    }
    X509_NAME* name = X509_get_subject_name(certificate);
    bool made = X509_set_version(certificate, 2) == 1 &&
                ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), randomSerial()) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(certificate), validSeconds) != nullptr &&
                X509_set_pubkey(certificate, key) == 1 && addEntry(name, "C", "ZZ", 2) &&
                addEntry(name, "L", "Unknown", 128) && addEntry(name, "O", "Quarn Installer", 64) &&
                addEntry(name, "CN", host, 64) && addEntry(name, "emailAddress", "root@" + host, 128) &&
                X509_set_issuer_name(certificate, name) == 1;
    if (!made) {
        throw creationError("Error certificate creation: unable to create X509 structure.");
    }
    if (X509_sign(certificate, key, EVP_sha256()) <= 0) {
        throw creationError("Error certificate creation: unable to sign certificate");
    }

    Log::Line(Log::info) << "Writing private key to " + filePath;
    writePem(file, true);
    Log::Line(Log::info) << "Writing certificate to " + filePath;
    writePem(file, false);

    int fd = file;
    file = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_file_create", {filePath});
    }
    removeFile = false;
}

void WebCertificate::writePem(int fd, bool isKey)
{
    const char* what = isKey ? "private key" : "x509 certificate";
    BIO* memory = BIO_new(BIO_s_mem());
    bool encoded = memory != nullptr && (isKey ? PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr,
                                                                          nullptr)
                                               : PEM_write_bio_X509(memory, certificate)) == 1;
    char* data = nullptr;
    long length = encoded ? BIO_get_mem_data(memory, &data) : 0;
    std::string reason = encoded ? "" : what;
    while (encoded && length > 0) {
        ssize_t n = ::write(fd, data, static_cast<std::size_t>(length));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            reason = what;
            encoded = false;
            break;
        }
        data += n;
        length -= n;
    }
    BIO_free(memory);
    if (!encoded) {
        throw creationError(formatMessage("err_filewrite2", {filePath, reason}));
    }
}

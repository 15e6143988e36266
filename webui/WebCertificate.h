#ifndef WEBUI_WEBCERTIFICATE_H
#define WEBUI_WEBCERTIFICATE_H

#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

/// The web wizard's self-signed certificate: made once, key first and then
/// certificate in one PEM file readable by its owner only, in the running
/// user's home directory, and used as it is by later runs.
class WebCertificate {
public:
    /// Fixes the path and makes its directory when missing; throws `error`
    /// err_mkdir (classSystem, repeatNoAdvice, stateStable, supportMaybe) when
    /// it cannot.
    WebCertificate();
    WebCertificate(const WebCertificate&) = delete;
    WebCertificate& operator=(const WebCertificate&) = delete;
    /// Removes a file that was not completely written.
    ~WebCertificate();

    /// Makes the file when there is none; answers its path. Throws `error`.
    std::string getOrCreate();
    /// The same for the settings' certificate hook: one object, used and dropped.
    static std::string makeWhenMissing();

    const std::string& path() const { return filePath; }

private:
    void create();
    void writePem(int fd, bool key);

    std::string filePath;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    int bits = 2048;
    int file = -1;
    bool removeFile = false;
};

#endif

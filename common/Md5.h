#ifndef COMMON_MD5_H
#define COMMON_MD5_H

#include <cstddef>
#include <memory>
#include <string>

/// MD5 digest (RFC 1321) of the file at path, read in blocks of 8192 bytes, as
/// 32 lower-case hexadecimal characters and a terminating zero written into
/// buffer (at least 33 bytes). Answers buffer, or null when the file cannot be
/// opened or buffer is null. A read error ends the reading as the end of the
/// file does; errno then still holds the error of that read.
char* md5OfFile(const char* path, char* buffer);

/// The same digest in a newly allocated 33-byte buffer; null when the file
/// cannot be opened.
std::unique_ptr<char[]> md5OfFile(const char* path);

/// The same digest as a text; empty when the file cannot be opened.
std::string md5HexOfFile(const std::string& path);

/// MD5 digest of size bytes at data, as 32 lower-case hexadecimal characters.
std::string md5HexOfData(const void* data, std::size_t size);
std::string md5HexOfData(const std::string& data);

#endif

#ifndef FUZZ_FUZZSUPPORT_H
#define FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The entry point every fuzz target defines; libFuzzer calls it with each
/// input, the replay program with each file of a corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzsupport {

/// Silences the log (nothing is kept either, so a long session does not grow)
/// and points the extension feed setting at a closed loopback port, so that no
/// input makes a target reach the network. Idempotent.
void quiet();

/// text cut at each separator line ("\n----\n") into at most count parts; the
/// last part keeps the rest.
std::vector<std::string> parts(const std::string& text, std::size_t count);

/// A directory of its own under /tmp for the files a target writes, removed
/// at exit.
const std::string& scratch();

/// Writes content to path (truncating).
void put(const std::string& path, const std::string& content);

}  // namespace fuzzsupport

#endif

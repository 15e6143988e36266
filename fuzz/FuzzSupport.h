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

/// The provides a repository made for one input is sized for: a few
/// records, not a distribution, whose table would cost more to make than
/// the input to read.
constexpr std::size_t providesOfOneInput = 64;

/// text cut at each separator line ("\n----\n") into at most count parts; the
/// last part keeps the rest.
std::vector<std::string> parts(const std::string& text, std::size_t count);

/// A directory of its own under /tmp for the files a target writes, removed
/// at exit.
const std::string& scratch();

/// The depth oracle of every target that reads XML: text goes through the
/// reader's refusals (tinybind::prepare) and, when they let it pass, straight
/// to TinyXML; the tree TinyXML builds, also when it stops at an error, must
/// not nest deeper than the bound. Aborts when it does, so that a gap in the
/// refusals shows even where the reader's own last check would hide it.
void checkXmlDepth(const std::string& text);

/// Writes content to path (truncating).
void put(const std::string& path, const std::string& content);

}  // namespace fuzzsupport

#endif

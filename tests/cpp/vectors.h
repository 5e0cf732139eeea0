// The reference vectors in tests/vectors: JSON files of draws and results
// that the random and generator tests compare against bit for bit.
#pragma once

#include <bit>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace quendix::testing {

inline nlohmann::json load_vectors(const std::string& name) {
    std::ifstream in(std::string(QUENDIX_VECTORS_DIR) + "/" + name);
    if (!in) throw std::runtime_error("missing vector file " + name);
    return nlohmann::json::parse(in);
}

// A double written in the files as the hexadecimal text of its IEEE-754 bits.
inline double double_from_bits(const nlohmann::json& bits) {
    return std::bit_cast<double>(
        static_cast<std::uint64_t>(std::stoull(bits.get<std::string>(), nullptr, 16)));
}

}  // namespace quendix::testing

// SHA-512, for the password hashes of simulated SQL logins and stable SIDs.
//
// Thread-safety: pure function.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvel::sqlsim {

std::array<std::uint8_t, 64> Sha512(std::string_view data);

}  // namespace orvel::sqlsim

// The part every catalog record shares: the Server it was read from and whether the
// catalog holds the object. Absence is never an error; a reader sets Exists false.
//
// Plain data; the Server pointed to must outlive the record.
#pragma once

namespace orvel::vod {

class Server;

struct Common {
  const Server* server = nullptr;  // set when the object was found
  bool Exists = false;
};

}  // namespace orvel::vod

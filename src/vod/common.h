// The part every catalog record shares: the Server it was read from and whether the
// catalog holds the object. Absence is never an error; a reader sets Exists false.
//
// The catalog readers are free functions beside their record (GetLogin in
// login.h, GetDatabase in database.h, ...) that take the Server they read from
// as their first argument. Reads that name a database look it up first (a
// missing database reads as a missing object) and return the master pool's
// connection to master afterwards.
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

#pragma once

// The Unix fields of an entry header, as adding and the archive writer store them.

#include <cstdint>
#include <map>
#include <string>

#include "host/filesystem.h"
#include "pelkan/header.h"

namespace pelkan {

// The names of owners, each looked up once in an operation rather than once per file.
class TOwnerNames {
public:
  const std::string& User(uint32_t Uid) { return Find(FUsers, Uid, UserName); }
  const std::string& Group(uint32_t Gid) { return Find(FGroups, Gid, GroupName); }

private:
  static const std::string& Find(std::map<uint32_t, std::string>& Names, uint32_t Id,
                                 std::string (*LookUp)(uint32_t));

  std::map<uint32_t, std::string> FUsers;
  std::map<uint32_t, std::string> FGroups;
};

// Mode, ids, owner names and exact time of a file for its level-2 header.
TPelkanHeaderExtras UnixExtras(const TFileMetadata& Metadata, TOwnerNames& Names);

}  // namespace pelkan

#include "pelkan/unix_extras.h"

namespace pelkan {

const std::string& TOwnerNames::Find(std::map<uint32_t, std::string>& Names, uint32_t Id,
                                     std::string (*LookUp)(uint32_t)) {
  auto It = Names.find(Id);
  if (It == Names.end()) It = Names.emplace(Id, LookUp(Id)).first;
  return It->second;
}

TPelkanHeaderExtras UnixExtras(const TFileMetadata& Metadata, TOwnerNames& Names) {
  TPelkanHeaderExtras Extras;
  Extras.UnixTime = Metadata.Time;
  Extras.UnixMode = static_cast<uint16_t>(Metadata.Mode);
  // The header holds 16-bit ids: a larger one is left out rather than stored wrong.
  if (Metadata.Uid <= 0xFFFF && Metadata.Gid <= 0xFFFF) {
    Extras.UnixUid = static_cast<uint16_t>(Metadata.Uid);
    Extras.UnixGid = static_cast<uint16_t>(Metadata.Gid);
  }
  Extras.UnixUser = Names.User(Metadata.Uid);
  Extras.UnixGroup = Names.Group(Metadata.Gid);
  return Extras;
}

}  // namespace pelkan

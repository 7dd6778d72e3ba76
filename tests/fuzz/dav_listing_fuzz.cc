// The depot's reading of a WebDAV PROPFIND answer into listing entries
// (whole-URL hrefs reduced to their paths, sizes and kinds).
#include "depot/http_repository.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  for (const auto& entry : zorv::depot::getFileInfosFromDavXML(input)) (void)entry;
})

// WebDAV PROPFIND listings.
#include "fuzz_support.h"
#include "service/http/webdav.h"

ZORV_FUZZ_TARGET({ (void)zorv::service::get_file_infos_from_dav_xml(input); })

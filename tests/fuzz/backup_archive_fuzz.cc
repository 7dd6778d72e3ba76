// Server backup archives opened for reading: the control members (system
// description, digests, backend descriptions) and the verification of every
// content member against its digest.
#include "formats/backup_archive.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace f = zorv::formats;
  static zorv::fuzz::ScratchFile scratch("backup.tar");
  static const f::BackupPaths paths{"/nonexistent/conf", "/nonexistent/backends",
                                    "/nonexistent/dispatch.conf"};
  zorv::fuzz::forget_secrets();
  f::ZorvBackupArchive archive(scratch.write(input), std::string("r"), zorv::fuzz::scratch_dir(),
                               paths);
  (void)archive.verify();
  (void)archive.backends();
  (void)archive.hasConfiguration();
  (void)archive.hasFileBackend();
  (void)archive.hasDHCPBackend();
  (void)archive.hasMySQLBackend();
})

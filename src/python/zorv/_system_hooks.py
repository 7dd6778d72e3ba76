# The system hook interfaces (SystemSpecificHook, SystemHook).
# Run by src/python/bind_system_hooks.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

class SystemSpecificHook:
    def __init__(self):
        pass

    def pre_reboot(self, wait):
        return wait

    def post_reboot(self, wait):
        return None

    def error_reboot(self, wait, exception):
        pass

    def pre_halt(self, wait):
        return wait

    def post_halt(self, wait):
        return None

    def error_halt(self, wait, exception):
        pass

    def pre_Harddisk_deletePartitionTable(self, harddisk):
        return None

    def post_Harddisk_deletePartitionTable(self, harddisk):
        return None

    def error_Harddisk_deletePartitionTable(self, harddisk, exception):
        pass

    def pre_Harddisk_writePartitionTable(self, harddisk):
        return None

    def post_Harddisk_writePartitionTable(self, harddisk):
        return None

    def error_Harddisk_writePartitionTable(self, harddisk, exception):
        pass

    def pre_Harddisk_readPartitionTable(self, harddisk):
        return None

    def post_Harddisk_readPartitionTable(self, harddisk):
        return None

    def error_Harddisk_readPartitionTable(self, harddisk, exception):
        pass

    def pre_Harddisk_setPartitionBootable(self, harddisk, partition, bootable):
        return (partition, bootable)

    def post_Harddisk_setPartitionBootable(self, harddisk, partition, bootable):
        return None

    def error_Harddisk_setPartitionBootable(self, harddisk, partition, bootable, exception):
        pass

    def pre_Harddisk_setPartitionId(self, harddisk, partition, id):
        return (partition, id)

    def post_Harddisk_setPartitionId(self, harddisk, partition, id):
        return None

    def error_Harddisk_setPartitionId(self, harddisk, partition, id, exception):
        pass

    def pre_Harddisk_readMasterBootRecord(self, harddisk):
        return None

    def post_Harddisk_readMasterBootRecord(self, harddisk, result):
        return result

    def error_Harddisk_readMasterBootRecord(self, harddisk, exception):
        pass

    def pre_Harddisk_writeMasterBootRecord(self, harddisk, system):
        return system

    def post_Harddisk_writeMasterBootRecord(self, harddisk, system):
        return None

    def error_Harddisk_writeMasterBootRecord(self, harddisk, system, exception):
        pass

    def pre_Harddisk_readPartitionBootRecord(self, harddisk, partition):
        return partition

    def post_Harddisk_readPartitionBootRecord(self, harddisk, partition, result):
        return result

    def error_Harddisk_readPartitionBootRecord(self, harddisk, partition, exception):
        pass

    def pre_Harddisk_writePartitionBootRecord(self, harddisk, partition, fsType):
        return (partition, fsType)

    def post_Harddisk_writePartitionBootRecord(self, harddisk, partition, fsType):
        return None

    def error_Harddisk_writePartitionBootRecord(self, harddisk, partition, fsType, exception):
        pass

    def pre_Harddisk_setNTFSPartitionStartSector(self, harddisk, partition, sector):
        return (partition, sector)

    def post_Harddisk_setNTFSPartitionStartSector(self, harddisk, partition, sector):
        return None

    def error_Harddisk_setNTFSPartitionStartSector(self, harddisk, partition, sector, exception):
        pass

    def pre_Harddisk_createPartition(self, harddisk, start, end, fs, type, boot, lba):
        return (start, end, fs, type, boot, lba)

    def post_Harddisk_createPartition(self, harddisk, start, end, fs, type, boot, lba):
        return None

    def error_Harddisk_createPartition(self, harddisk, start, end, fs, type, boot, lba, exception):
        pass

    def pre_Harddisk_deletePartition(self, harddisk, partition):
        return partition

    def post_Harddisk_deletePartition(self, harddisk, partition):
        return None

    def error_Harddisk_deletePartition(self, harddisk, partition, exception):
        pass

    def pre_Harddisk_mountPartition(self, harddisk, partition, mountpoint, **options):
        return (partition, mountpoint, options)

    def post_Harddisk_mountPartition(self, harddisk, partition, mountpoint, **options):
        return None

    def error_Harddisk_mountPartition(self, harddisk, partition, mountpoint, exception, **options):
        pass

    def pre_Harddisk_umountPartition(self, harddisk, partition):
        return partition

    def post_Harddisk_umountPartition(self, harddisk, partition):
        return None

    def error_Harddisk_umountPartition(self, harddisk, partition, exception):
        pass

    def pre_Harddisk_createFilesystem(self, harddisk, partition, fs):
        return (partition, fs)

    def post_Harddisk_createFilesystem(self, harddisk, partition, fs):
        return None

    def error_Harddisk_createFilesystem(self, harddisk, partition, fs, exception):
        pass

    def pre_Harddisk_resizeFilesystem(self, harddisk, partition, size, fs):
        return (partition, size, fs)

    def post_Harddisk_resizeFilesystem(self, harddisk, partition, size, fs):
        return None

    def error_Harddisk_resizeFilesystem(self, harddisk, partition, size, fs, exception):
        pass

    def pre_Harddisk_shred(self, harddisk, partition, iterations, progressSubject):
        return (partition, iterations, progressSubject)

    def post_Harddisk_shred(self, harddisk, partition, iterations, progressSubject):
        return None

    def error_Harddisk_shred(self, harddisk, partition, iterations, progressSubject, exception):
        pass

    def pre_Harddisk_fill(self, harddisk, partition, infile, progressSubject):
        return (partition, infile, progressSubject)

    def post_Harddisk_fill(self, harddisk, partition, infile, progressSubject):
        return None

    def error_Harddisk_fill(self, harddisk, partition, infile, progressSubject, exception):
        pass

    def pre_Harddisk_saveImage(self, harddisk, partition, imageFile, progressSubject):
        return (partition, imageFile, progressSubject)

    def post_Harddisk_saveImage(self, harddisk, partition, imageFile, progressSubject):
        return None

    def error_Harddisk_saveImage(self, harddisk, partition, imageFile, progressSubject, exception):
        pass

    def pre_Harddisk_restoreImage(self, harddisk, partition, imageFile, progressSubject):
        return (partition, imageFile, progressSubject)

    def post_Harddisk_restoreImage(self, harddisk, partition, imageFile, progressSubject):
        return None

    def error_Harddisk_restoreImage(self, harddisk, partition, imageFile, progressSubject, exception):
        pass

    def pre_auditHardware(self, config, hostId, progressSubject):
        return (config, hostId, progressSubject)

    def post_auditHardware(self, config, hostId, result):
        return result

    def error_auditHardware(self, config, hostId, progressSubject, exception):
        pass


class SystemHook(SystemSpecificHook):
    def pre_getDirectorySize(self, path):
        return path

    def post_getDirectorySize(self, path, result):
        return result

    def error_getDirectorySize(self, path, result, exception):
        pass

    def pre_getSize(self, path):
        return path

    def post_getSize(self, path, result):
        return result

    def error_getSize(self, path, result, exception):
        pass

    def pre_countFiles(self, path):
        return path

    def post_countFiles(self, path, result):
        return result

    def error_countFiles(self, path, result, exception):
        pass

    def pre_getCountAndSize(self, path):
        return path

    def post_getCountAndSize(self, path, result):
        return result

    def error_getCountAndSize(self, path, result, exception):
        pass

    def pre_copy(self, src, dst, progressSubject):
        return (src, dst, progressSubject)

    def post_copy(self, src, dst, progressSubject):
        return None

    def error_copy(self, src, dst, progressSubject, exception):
        pass

#pragma once
// Which filesystems hold local disk content: the volume walk and the change watcher
// enter only those.

namespace quorvane::platform {

// Filesystems whose content is not on a local disk (statfs f_type values).
inline bool IsVirtualOrNetworkFilesystem(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x01021994:  // tmpfs, devtmpfs
    case 0x858458f6:  // ramfs
    case 0x1cd1:      // devpts
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x794c7630:  // overlay
    case 0x73717368:  // squashfs
    case 0x6969:      // nfs
    case 0xff534d42:  // cifs
    case 0xfe534d42:  // smb2
    case 0x517b:      // smb
    case 0x65735546:  // fuse (every fuse.* type)
    case 0x65735543:  // fusectl
    case 0x01021997:  // 9p
    case 0x00c36400:  // ceph
    case 0x6b414653:  // afs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0xcafe4a11:  // bpf
    case 0x19800202:  // mqueue
    case 0x958458f6:  // hugetlbfs
    case 0x0187:      // autofs
    case 0x42494e4d:  // binfmt_misc
    case 0xde5e81e4:  // efivarfs
    case 0x6165676c:  // pstore
    case 0x62656570:  // configfs
    case 0xf97cff8c:  // selinuxfs
    case 0x6e736673:  // nsfs
    case 0x67596969:  // rpc_pipefs
      return true;
    default:
      return false;
  }
}

}  // namespace quorvane::platform

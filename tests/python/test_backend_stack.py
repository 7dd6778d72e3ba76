"""The whole backend stack built from Python (factory, manager, access
control, dispatcher, extender, the remote backend and the authentication
modules) and the server backup archive."""
import contextlib
import os
import stat
import tarfile

import pytest

import zorv
from zorv.backend_manager import BackendManager

KEY1 = "0123456789abcdef0123456789abcdef"
KEY2 = "fedcba9876543210fedcba9876543210"


@contextlib.contextmanager
def zorv_error(cls, message=None, prefix=None):
    """An error of the library's family, of exactly `cls`, with exactly
    `message` (or a message beginning with `prefix`)."""
    with pytest.raises(zorv.ZorvError) as info:
        yield info
    assert type(info.value) is cls, repr(info.value)
    if message is not None:
        assert info.value.message == message
    if prefix is not None:
        assert info.value.message.startswith(prefix), info.value.message


def make_store(**options):
    """The "Memory" backend kind: a fresh store with two clients."""
    store = zorv.MemoryBackend(**options)
    store.host_insertObject(zorv.ZorvClient(id="c1.dom.tld", zorvHostKey=KEY1))
    store.host_insertObject(zorv.ZorvClient(id="c2.dom.tld", zorvHostKey=KEY2))
    return store


class StaticModule:
    """A user authentication module written in Python: alice is an
    administrator, bob is not."""

    def get_instance(self):
        return StaticModule()

    def authenticate(self, username, password):
        if (username, password) not in (("alice", "alicepw"), ("bob", "bobpw")):
            raise ValueError("bad login")

    def get_groupnames(self, username):
        return {"zorvadmin"} if username == "alice" else {"staff"}

    def get_admin_groupname(self):
        return "zorvadmin"

    def get_read_only_groupnames(self):
        return set()


@pytest.fixture
def server(tmp_path):
    zorv.registerBackendKind("Memory", make_store)
    (tmp_path / "backends").mkdir()
    (tmp_path / "extend.d").mkdir()
    (tmp_path / "dispatch.conf").write_text(".* : memory\n")
    (tmp_path / "backends" / "memory.conf").write_text(
        'module = "Memory"\nconfig = {"depotId": "d1.dom.tld"}\n')
    (tmp_path / "acl.conf").write_text(
        "host_getObjects: self; sys_group(zorvadmin)\n.*: sys_group(zorvadmin)\n")
    return tmp_path


def factory(server, user, password, **further):
    return zorv.backendManagerFactory(
        user, password, dispatchConfigFile=str(server / "dispatch.conf"),
        backendConfigDir=str(server / "backends"), extensionConfigDir=str(server / "extend.d"),
        aclFile=str(server / "acl.conf"), depotId="", postpath=[], context=None, **further)


def host_ids(manager):
    return sorted(host.id for host in manager.host_getObjects())


def test_factory_stack_with_acl_file_and_host_key_login(server):
    manager = factory(server, "c1.dom.tld", KEY1)
    assert type(manager) is BackendManager
    # The service client's deprecated class keeps its name in the package.
    assert zorv.BackendManager is not BackendManager
    assert issubclass(zorv.BackendManager, zorv.ServiceClient)
    layer = manager.backendAccessControl
    assert type(layer) is zorv.BackendAccessControl
    store = layer.user_store
    assert (store.username, store.authenticated, store.isAdmin) == ("c1.dom.tld", True, False)
    assert type(store.host) is zorv.ZorvClient and store.host.id == "c1.dom.tld"
    assert layer.auth_type == "zorv-hostkey"
    # The rule "self" leaves the client its own record only.
    assert host_ids(manager) == ["c1.dom.tld"]
    assert manager.accessControl_authenticated() is True
    with zorv_error(zorv.BackendPermissionDeniedError,
                    "Access to method 'host_getIdents' denied for user 'c1.dom.tld'"):
        manager.host_getIdents()
    assert manager.get_jsonrpc_backend() is None


@pytest.mark.parametrize("user, password, error", [
    ("c1.dom.tld", KEY2, "Authentication of host 'c1.dom.tld' failed (auth_type=zorv-hostkey)"),
    ("c3.dom.tld", KEY1, "Host 'c3.dom.tld' not found in backend "),
    ("bob", "wrong", "Authentication failed for user 'bob': bad login (auth_type=auth-module)"),
])
def test_factory_refuses_bad_logins(server, user, password, error):
    with zorv_error(zorv.BackendAuthenticationError, prefix=error):
        factory(server, user, password, authModule=StaticModule())


def test_user_logins_through_a_python_module(server):
    admin = factory(server, "alice", "alicepw", authModule=StaticModule())
    assert admin.backendAccessControl.user_store.isAdmin is True
    assert sorted(admin.accessControl_getUserGroups()) == ["zorvadmin"]
    assert host_ids(admin) == ["c1.dom.tld", "c2.dom.tld"]
    assert admin.host_getIdents(returnType="unicode") == ["c1.dom.tld", "c2.dom.tld"]
    user = factory(server, "bob", "bobpw", authModule=StaticModule())
    assert user.backendAccessControl.user_store.isAdmin is False
    assert host_ids(user) == []


def test_layers_built_one_by_one(server):
    dispatcher = zorv.BackendDispatcher(dispatchConfig=[[".*", ["memory"]]],
                                        backendConfigDir=str(server / "backends"))
    assert dispatcher.dispatcher_getBackendNames() == ["memory"]
    assert dispatcher.dispatcher_getConfig() == [(".*", ["memory"])]
    assert dispatcher.is_extended_config_data_backend is False
    layer = zorv.BackendAccessControl(
        dispatcher, acl=[["host_getObjects", [{"type": "self"}]]], authModule=StaticModule(),
        username="c2.dom.tld", password=KEY2)
    assert host_ids(layer) == ["c2.dom.tld"]
    extender = zorv.BackendExtender(layer, extensionConfigDir=str(server / "extend.d"))
    assert host_ids(extender) == ["c2.dom.tld"]
    with pytest.raises(TypeError, match="^BackendExtender needs instance of ExtendedBackend , "
                       "BackendDispatcher or BackendAccessControl as backend, got MemoryBackend$"):
        zorv.BackendExtender(zorv.MemoryBackend())
    with zorv_error(zorv.BackendConfigurationError, "Dispatcher not configured"):
        zorv.BackendDispatcher(backendConfigDir=str(server / "backends"))


def test_manager_without_access_control(server):
    manager = BackendManager(dispatchConfigFile=str(server / "dispatch.conf"),
                                  backendConfigDir=str(server / "backends"),
                                  extensionConfigDir=str(server / "extend.d"),
                                  hostControlBackend=False, hostControlSafeBackend=False)
    assert manager.backendAccessControl is None
    assert host_ids(manager) == ["c1.dom.tld", "c2.dom.tld"]
    loaded = manager._loadBackend("Memory")
    assert type(loaded) is zorv.MemoryBackend
    with pytest.raises(ValueError, match="^Bad backend config name 'a.b'$"):
        manager._loadBackend("a.b")
    assert BackendManager.default_config["backendConfigDir"] == "/etc/zorv/backends"
    # A backend object as `backend`: no defaults, no other layer.
    store = make_store()
    direct = BackendManager(backend=store)
    assert host_ids(direct) == ["c1.dom.tld", "c2.dom.tld"]
    with zorv_error(zorv.BackendConfigurationError, "Neither backend nor dispatch config given"):
        BackendManager(dispatchConfigFile="", backendConfigDir=str(server / "backends"))


def test_backend_config_files_and_kinds(server):
    assert zorv.loadBackendConfig(str(server / "backends" / "memory.conf")) == \
        ("Memory", {"depotId": "d1.dom.tld"})
    missing = str(server / "backends" / "none.conf")
    with zorv_error(zorv.BackendConfigurationError, f"Backend config file '{missing}' not found"):
        zorv.loadBackendConfig(missing)
    with pytest.raises(TypeError, match="callable"):
        zorv.registerBackendKind("Other", 5)
    zorv.registerBackendKind("Broken", lambda **options: "no backend")
    (server / "backends" / "broken.conf").write_text('module = "Broken"\n')
    with pytest.raises(TypeError, match="^Backend kind factory returned str, not a backend$"):
        zorv.BackendDispatcher(dispatchConfig=[[".*", ["broken"]]],
                               backendConfigDir=str(server / "backends"))


def test_remote_backend_and_authentication_modules():
    remote = zorv.JSONRPCBackend("https://192.0.2.7:4447", connectOnInit=False, username="u")
    assert remote.hostname == "192.0.2.7"
    assert isinstance(remote.service, zorv.ServiceClient)
    ldap = zorv.LDAPAuthentication("ldaps://ldap.example.org:636/dc=a,dc=b")
    assert (ldap.server_url, ldap.bind_user) == ("ldaps://ldap.example.org:636", "{username}@a.b")
    assert isinstance(ldap.get_instance(), zorv.LDAPAuthentication)
    pam = zorv.PAMAuthentication(pam_service="login")
    assert pam.pam_service == "login" and isinstance(pam, zorv.AuthenticationModule)
    with zorv_error(zorv.BackendAuthenticationError,
                    prefix="PAM authentication failed for user 'nobody-here': "):
        pam.authenticate("nobody-here", "pw")


# ---- the backup archive ----

@pytest.fixture
def server_tree(tmp_path):
    conf = tmp_path / "etc"
    (conf / "backends").mkdir(parents=True)
    (conf / "backendManager").mkdir()
    data = tmp_path / "filedata"
    (data / "clients").mkdir(parents=True)
    (data / "clients" / "c1.ini").write_text("[info]\n")
    (tmp_path / "keys").mkdir()
    (tmp_path / "keys" / "pckeys").write_text("c1:" + KEY1 + "\n")
    (conf / "backends" / "file.conf").write_text(
        'module = "File"\nconfig = {"baseDir": "%s", "hostKeyFile": "%s"}\n'
        % (data, tmp_path / "keys" / "pckeys"))
    (conf / "backendManager" / "dispatch.conf").write_text(".* : file\n")
    (conf / "zorvd.conf").write_text("[global]\n")
    (conf / "Größe.txt").write_text("ä\n")
    os.symlink("zorvd.conf", conf / "link.conf")
    work = tmp_path / "work"
    work.mkdir()
    paths = {"confDir": str(conf), "backendConfDir": str(conf / "backends"),
             "dispatchConf": str(conf / "backendManager" / "dispatch.conf")}
    return tmp_path, paths


def test_backup_round_trip(server_tree):
    top, paths = server_tree
    archive = zorv.ZorvBackupArchive(mode="w:gz", tempdir=str(top / "work"), **paths)
    assert archive.backends["file"]["dispatch"] is True
    archive.backupConfiguration()
    archive.backupFileBackend()
    archive.close()
    name = archive.name
    sysinfo = zorv.ZorvBackupArchive.getSysInfo()
    assert os.path.basename(name).startswith(f"{sysinfo['hostname']}_4.3.9.6_")
    assert name.endswith(".tar.gz") and os.path.dirname(name) == str(top / "work")
    with tarfile.open(name, "r:gz") as tar:
        assert tar.getnames()[-2:] == ["CONTROL/checksums", "CONTROL/sysinfo"]
        checksums = tar.extractfile("CONTROL/checksums").read().decode()
    assert f"CONTENT/CONF/Größe.txt" in checksums
    assert "CONTENT/BACKENDS/FILE_HOSTKEYS/file/pckeys" in checksums

    with zorv_error(zorv.ZorvBackupFileError, "Backup files are immutable."):
        zorv.ZorvBackupArchive(name, mode="w", **paths)
    with zorv_error(zorv.ZorvBackupFileNotFound, "Cannot read from nonexisting file."):
        zorv.ZorvBackupArchive(str(top / "none.tar"), mode="r", **paths)

    before = {p: (top / p).read_bytes() for p in
              ("etc/zorvd.conf", "etc/Größe.txt", "filedata/clients/c1.ini", "keys/pckeys")}
    for p in before:
        (top / p).write_bytes(b"changed")
    os.unlink(top / "filedata" / "clients" / "c1.ini")
    with zorv.ZorvBackupArchive(name, mode="r:gz", tempdir=str(top / "work"), **paths) as restore:
        assert restore.verify() is True
        assert restore.hasConfiguration() and restore.hasFileBackend("file")
        assert not restore.hasFileBackend("file2") and not restore.hasMySQLBackend()
        assert restore.sysinfo == sysinfo
        restore.restoreConfiguration()
        restore.restoreFileBackend()
        with zorv_error(zorv.ZorvBackupBackendNotFound, "No MySQL Backend found in backup archive"):
            restore.restoreMySQLBackend()
    assert {p: (top / p).read_bytes() for p in before} == before
    assert os.readlink(top / "etc" / "link.conf") == "zorvd.conf"


def test_mysql_defaults_file():
    path = zorv.createMySQLDefaultsFile("mysqldump", "backup", "s3cret")
    try:
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        with open(path) as f:
            assert f.read() == '[mysqldump]\nuser = "backup"\npassword = "s3cret"\n'
    finally:
        os.unlink(path)
    with pytest.raises(ValueError, match="^Double quotation marks not allowed in username$"):
        zorv.createMySQLDefaultsFile("mysql", 'a"b', "pw")
    with pytest.raises(ValueError, match="^Double quotation marks not allowed in password$"):
        zorv.createMySQLDefaultsFile("mysql", "user", 'p"w')

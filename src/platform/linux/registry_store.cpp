// The registry on SQLite: one database file per root, shared safely between
// processes (WAL journal, busy time-out). Names travel as bound parameters only.

#include "platform/registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/text.h"

namespace platform {
namespace {

// Another process's write transaction is a few statements long; waiting this
// long for it beats reporting a busy store.
constexpr int kBusyTimeoutMs = 5000;
// Pause between attempts to prepare a file that another process is preparing too.
constexpr int kSetupRetryMs = 10;
// How long a writer waits for a store that another process is replacing.
constexpr int kTransientRetryMs = 1000;
// The store may hold settings meant for this user only.
constexpr mode_t kStoreFileMode = 0600;
constexpr char16_t kKeySeparator = u'\\';
// The id of a root's own key; real keys get positive ids.
constexpr sqlite3_int64 kRootKeyId = 0;
constexpr const char* kDefaultMachineStore = "/etc/Tarvik/registry.sqlite";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
    "  type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";

Status StatusOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kSuccess;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return kErrorRegistryCorrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrorBusy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_NOMEM:
      return kErrorNotEnoughMemory;
    default:
      return kErrorRegistryIoFailed;
  }
}

// A prepared statement, finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  [[nodiscard]] int prepared() const { return rc_; }
  void Bind(int index, sqlite3_int64 number) { sqlite3_bind_int64(stmt_, index, number); }
  // Binds raw bytes; an empty blob stays a blob (a null pointer would bind NULL).
  void Bind(int index, const void* data, std::size_t size) {
    if (size == 0) {
      sqlite3_bind_zeroblob(stmt_, index, 0);
    } else {
      sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    }
  }
  void Bind(int index, const std::u16string& text) { Bind(index, text.data(), text.size() * sizeof(char16_t)); }
  [[nodiscard]] int Step() { return sqlite3_step(stmt_); }
  [[nodiscard]] sqlite3_int64 Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  [[nodiscard]] const void* Blob(int column) const { return sqlite3_column_blob(stmt_, column); }
  [[nodiscard]] std::size_t Bytes(int column) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// ASCII letters lowered: names compare like the Windows registry's for the
// characters our callers use, and every other character stays exact.
std::u16string Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

std::u16string NameOf(const char16_t* name) { return name == nullptr ? std::u16string() : std::u16string(name); }

// Splits "A\B\C" into names. A single trailing separator is accepted; a leading
// one or an empty name in the middle is not.
std::optional<std::vector<std::u16string>> SplitPath(const char16_t* sub_path) {
  std::vector<std::u16string> names;
  if (sub_path == nullptr || *sub_path == 0) return names;
  std::u16string_view rest(sub_path);
  if (rest.back() == kKeySeparator) rest.remove_suffix(1);
  while (true) {
    const std::size_t cut = rest.find(kKeySeparator);
    std::u16string_view name = rest.substr(0, cut);
    if (name.empty()) return std::nullopt;
    names.emplace_back(name);
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return names;
}

// Damaged store files moved aside and not yet reported.
struct SetAsideList {
  std::mutex mutex;
  std::vector<RegistrySetAside> files;
};

SetAsideList& set_aside_list() {
  static SetAsideList* instance = new SetAsideList;
  return *instance;
}

// The first bytes of every SQLite database file.
constexpr char kStoreHeader[] = "SQLite format 3";  // and its terminating zero

// True when the file at `path` opens and its schema reads.
bool OpensCleanly(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return rc == SQLITE_OK;
}

// A name kept free for a set-aside copy of `path`: "<path>.damaged-YYYYMMDD-HHMMSS",
// with "-2", "-3", ... after it when that is taken.
std::string AsideName(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string aside = path + ".damaged-" + stamp;
  struct stat st;
  for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) {
    aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  return aside;
}

// Moves a damaged store (and its write-ahead log, which belongs to it) to
// "<path>.damaged-YYYYMMDD-HHMMSS", so a fresh store can start under the path;
// the shared-memory index is only a cache and goes. `damaged` is the file found
// damaged: when another process has already put a fresh store in its place,
// nothing is moved and the answer is true as well. False when it cannot be moved.
//
// Processes that meet the same damaged file take turns through an exclusive lock
// on that file and look again once they hold it: the one that comes second finds
// a fresh store (or none) under the path and leaves it, its log and its index
// alone. Without the turns it could move the first one's new log away or delete
// its index while that process writes, and writes would be lost.
bool SetAside(const std::string& path, const struct stat& damaged) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }  // also ends the lock
  } closer{fd};
  struct stat held;
  if (::fstat(fd, &held) != 0) return false;
  if (held.st_dev != damaged.st_dev || held.st_ino != damaged.st_ino) return true;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  struct stat now_there;
  if (::lstat(path.c_str(), &now_there) != 0) return errno == ENOENT;
  if (now_there.st_dev != damaged.st_dev || now_there.st_ino != damaged.st_ino) return true;
  // An empty file or one with a store's header may be a fresh store that another
  // process is making right now: only set it aside when it still fails to open.
  char head[sizeof kStoreHeader];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  const bool store_header = got == 0 || (got == static_cast<ssize_t>(sizeof head) &&
                                         std::memcmp(head, kStoreHeader, sizeof head) == 0);
  if (store_header && OpensCleanly(path)) return true;
  const std::string aside = AsideName(path);
  // The log and the index first: once the path is free, another process may
  // start a fresh store there, with a log and an index of its own.
  (void)::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  (void)::unlink((path + "-shm").c_str());
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  SetAsideList& list = set_aside_list();
  std::lock_guard lock(list.mutex);
  list.files.push_back(RegistrySetAside{path, aside});
  return true;
}

// The store is never written through a link: a link in the store's place is moved
// aside like a damaged store (so it is reported once, and kept), and links in place
// of its write-ahead log or index, which are only ever the store's own, are removed.
void MoveLinksAside(const std::string& path) {
  struct stat st;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) (void)::unlink(file.c_str());
  }
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  const std::string aside = AsideName(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) return;
  SetAsideList& list = set_aside_list();
  std::lock_guard lock(list.mutex);
  list.files.push_back(RegistrySetAside{path, aside});
}

// One root's database file and this process's connection to it, opened on
// first use. Callers hold `mutex` around every use of `db`; a transaction holds
// it from its start to its end, so the mutex is recursive for the calls between.
class Database {
 public:
  explicit Database(std::string path) : path_(std::move(path)) {}
  ~Database() { sqlite3_close_v2(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::recursive_mutex mutex;
  // This connection is inside a transaction (RegistryBeginTransaction).
  bool in_transaction = false;

  // Connects for reading: kErrorFileNotFound when the file does not exist
  // (it is not created) or was not a database and has been moved aside,
  // kErrorRegistryCorrupt when such a file cannot be moved.
  [[nodiscard]] Status ConnectForRead() {
    if (db_ != nullptr) return kSuccess;
    MoveLinksAside(path_);
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return kErrorFileNotFound;
    const Status status = Open(false);
    return status == kErrorRegistryCorrupt && SetAside(path_, opened_) ? kErrorFileNotFound : status;
  }

  // Connects for writing, creating the folder and the file (mode 0600) and the
  // tables when missing. An existing file that is not a database is set aside.
  [[nodiscard]] Status ConnectForWrite() {
    if (db_ != nullptr && writable_ && has_schema_) return kSuccess;
    // While another process sets a damaged store aside and starts a fresh one,
    // the file is missing for a moment or still being made: opening it then
    // fails with SQLite's "cannot open" or an I/O error. Try again for a while.
    Status status = kSuccess;
    for (int waited = 0;; waited += kSetupRetryMs) {
      status = TryConnectForWrite();
      const int code = last_rc_ & 0xFF;
      if (status == kSuccess || waited >= kTransientRetryMs ||
          (code != SQLITE_CANTOPEN && code != SQLITE_IOERR)) {
        break;
      }
      Close();
      ::usleep(kSetupRetryMs * 1000);
    }
    return status;
  }

  // One attempt of ConnectForWrite; the SQLite code of a failure in `last_rc_`.
  [[nodiscard]] Status TryConnectForWrite() {
    last_rc_ = SQLITE_OK;
    if (db_ == nullptr || !writable_) {
      Close();
      MoveLinksAside(path_);
      if (const Status status = CreateFile(); status != kSuccess) return status;
      Status status = Open(true);
      if (status == kErrorRegistryCorrupt && SetAside(path_, opened_)) {
        status = CreateFile();
        if (status == kSuccess) status = Open(true);
      }
      if (status != kSuccess) return status;
      if (!writable_) return kErrorAccessDenied;
    }
    // Two processes preparing a new file at once can meet in SQLite's deadlock
    // check, which answers busy at once instead of waiting: try again for as long
    // as the busy time-out would have waited.
    int rc = SQLITE_BUSY;
    for (int waited = 0; waited <= kBusyTimeoutMs; waited += kSetupRetryMs) {
      rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
        rc = rc == SQLITE_OK ? sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) : rc;
        if (rc != SQLITE_OK) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
      ::usleep(kSetupRetryMs * 1000);
    }
    if (rc != SQLITE_OK) {
      last_rc_ = rc;
      return StatusOf(rc);
    }
    has_schema_ = true;
    return kSuccess;
  }

  // True when the tables exist (another process may have made them since).
  [[nodiscard]] bool HasSchema() {
    if (!has_schema_ && db_ != nullptr) {
      Statement query(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='vals'");
      has_schema_ = query.prepared() == SQLITE_OK && query.Step() == SQLITE_ROW;
    }
    return has_schema_;
  }

  [[nodiscard]] bool writable() const { return writable_; }
  [[nodiscard]] sqlite3* db() const { return db_; }

 private:
  void Close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    writable_ = false;
    has_schema_ = false;
  }

  // Puts a fresh store (WAL mode, the tables) under the path when none is there.
  // It is made whole under a name of its own and linked into place, so no store is
  // ever half-made under the path: a rollback journal of a store being made would
  // otherwise sit beside the path, where a process still holding an older file of
  // that name (a damaged one just set aside) takes it for its own and plays it
  // back into that file. A store another process put there first is kept.
  [[nodiscard]] Status CreateFile() {
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0) return kSuccess;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    static std::atomic<unsigned> serial{0};
    const std::string fresh = path_ + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStoreFileMode);
    if (fd < 0) {
      return errno == EACCES || errno == EPERM || errno == EROFS ? kErrorAccessDenied : kErrorRegistryIoFailed;
    }
    // The umask may have taken more than we asked; set exactly 0600.
    (void)::fchmod(fd, kStoreFileMode);
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(fresh.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    // The last connection's close folds the log into the file and removes it.
    if (sqlite3_close_v2(db) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_IOERR;
    const bool linked = rc == SQLITE_OK && (::link(fresh.c_str(), path_.c_str()) == 0 || errno == EEXIST);
    const int link_error = errno;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)::unlink((fresh + suffix).c_str());
    if (linked) return kSuccess;
    if (rc != SQLITE_OK) return StatusOf(rc);
    return link_error == EACCES || link_error == EPERM || link_error == EROFS ? kErrorAccessDenied
                                                                            : kErrorRegistryIoFailed;
  }

  [[nodiscard]] Status Open(bool for_write) {
    // READWRITE falls back to read-only by itself when the file is write-protected.
    // NOFOLLOW: a link that took the store's place since MoveLinksAside is refused.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    // Which file this is, should it turn out damaged.
    if (::stat(path_.c_str(), &opened_) != 0) opened_ = {};
    int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (rc == SQLITE_OK) {
      writable_ = sqlite3_db_readonly(db_, "main") == 0;
      // Reading the schema is the first access to the file: a damaged one fails here.
      Statement query(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='vals'");
      rc = query.prepared();
      if (rc == SQLITE_OK) {
        rc = query.Step();
        has_schema_ = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
      }
    }
    // SQLite falls back to reading when the file went away between its attempts
    // to open it for writing and for reading (another process was replacing a
    // damaged store): a file we may write, opened read-only, is such a moment.
    if (rc == SQLITE_OK && for_write && !writable_ && ::access(path_.c_str(), W_OK) == 0) rc = SQLITE_CANTOPEN;
    if (rc == SQLITE_OK && for_write) {
      rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      last_rc_ = rc;
      Close();
      return StatusOf(rc);
    }
    return kSuccess;
  }

  std::string path_;
  struct stat opened_ {};  // the file last opened
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  bool has_schema_ = false;
  int last_rc_ = SQLITE_OK;  // SQLite's answer to the last failed open or set-up
};

// What a handle stands for.
struct OpenKey {
  std::shared_ptr<Database> database;
  sqlite3_int64 id = kRootKeyId;
  std::uint32_t access = 0;
};

// Open handles and the databases they use. Never destroyed, so handles closed
// from static destructors still find it.
struct State {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, OpenKey> handles;
  std::uintptr_t next_handle = 1;
  std::map<std::string, std::weak_ptr<Database>> databases;
};

State& state() {
  static State* instance = new State;
  return *instance;
}

std::optional<std::string> StorePath(RegKey root) {
  const bool user = root == kHkeyCurrentUser;
  const char* override_path = std::getenv(user ? "PHOTOSCR_REGISTRY_HKCU" : "PHOTOSCR_REGISTRY_HKLM");
  if (override_path != nullptr && *override_path != 0) return std::string(override_path);
  if (!user) return std::string(kDefaultMachineStore);
  const std::optional<WString> config = RoamingAppDataFolder();
  if (!config) return std::nullopt;
  return WideToUtf8(*config) + "/Tarvik/registry.sqlite";
}

// The key a handle stands for; roots get full access to their database.
Status Resolve(RegKey key, OpenKey* out) {
  if (key == kHkeyCurrentUser || key == kHkeyLocalMachine) {
    const std::optional<std::string> path = StorePath(key);
    if (!path) return kErrorFileNotFound;
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Database> database = s.databases[*path].lock();
    if (!database) {
      std::erase_if(s.databases, [](const auto& entry) { return entry.second.expired(); });
      database = std::make_shared<Database>(*path);
      s.databases[*path] = database;
    }
    *out = OpenKey{std::move(database), kRootKeyId, kKeyReadWrite};
    return kSuccess;
  }
  if (key == kNullKey) return kErrorInvalidHandle;
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto found = s.handles.find(static_cast<std::uintptr_t>(key));
  if (found == s.handles.end()) return kErrorInvalidHandle;
  *out = found->second;
  return kSuccess;
}

RegKey Register(OpenKey key) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::uintptr_t id = s.next_handle++;
  s.handles.emplace(id, std::move(key));
  return static_cast<RegKey>(id);
}

// The child key's id: kErrorFileNotFound when it does not exist.
Status FindChild(sqlite3* db, sqlite3_int64 parent, const std::u16string& name, sqlite3_int64* child) {
  Statement query(db, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  if (query.prepared() != SQLITE_OK) return StatusOf(query.prepared());
  query.Bind(1, parent);
  query.Bind(2, Fold(name));
  const int rc = query.Step();
  if (rc == SQLITE_ROW) {
    *child = query.Int(0);
    return kSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : StatusOf(rc);
}

Status InsertChild(sqlite3* db, sqlite3_int64 parent, const std::u16string& name, sqlite3_int64* child) {
  Statement insert(db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
  if (insert.prepared() != SQLITE_OK) return StatusOf(insert.prepared());
  insert.Bind(1, parent);
  insert.Bind(2, name);
  insert.Bind(3, Fold(name));
  const int rc = insert.Step();
  if (rc != SQLITE_DONE) return StatusOf(rc);
  *child = sqlite3_last_insert_rowid(db);
  return kSuccess;
}

// Walks (and with `create`, makes) the names below `start`.
Status Walk(Database& database, sqlite3_int64 start, const std::vector<std::u16string>& names, bool create,
            sqlite3_int64* id) {
  sqlite3* db = database.db();
  *id = start;
  for (const std::u16string& name : names) {
    sqlite3_int64 child = 0;
    Status status = FindChild(db, *id, name, &child);
    if (status == kErrorFileNotFound && create) status = InsertChild(db, *id, name, &child);
    if (status != kSuccess) return status;
    *id = child;
  }
  return kSuccess;
}

Status OpenOrCreate(RegKey parent, const char16_t* sub_path, std::uint32_t access, bool create,
                    RegKey* result) {
  if (result == nullptr) return kErrorInvalidParameter;
  *result = kNullKey;
  OpenKey base;
  if (const Status status = Resolve(parent, &base); status != kSuccess) return status;
  const std::optional<std::vector<std::u16string>> names = SplitPath(sub_path);
  if (!names) return kErrorBadPathname;

  Database& database = *base.database;
  sqlite3_int64 id = base.id;
  {
    std::lock_guard lock(database.mutex);
    if (create) {
      if (const Status status = database.ConnectForWrite(); status != kSuccess) return status;
      sqlite3* db = database.db();
      // Inside the caller's transaction the keys made here land with its writes.
      const bool nested = database.in_transaction;
      int rc = sqlite3_exec(db, nested ? "SAVEPOINT create_key" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return StatusOf(rc);
      Status status = Walk(database, base.id, *names, false, &id);
      if (status == kErrorFileNotFound) {
        // Making keys below a handle needs the right to; roots always have it.
        status = (base.access & kKeyCreateSubKey) != 0 ? Walk(database, base.id, *names, true, &id)
                                                       : kErrorAccessDenied;
      }
      if (nested) {
        if (status != kSuccess) (void)sqlite3_exec(db, "ROLLBACK TO create_key", nullptr, nullptr, nullptr);
        rc = sqlite3_exec(db, "RELEASE create_key", nullptr, nullptr, nullptr);
      } else {
        rc = sqlite3_exec(db, status == kSuccess ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
      }
      if (status == kSuccess && rc != SQLITE_OK) status = StatusOf(rc);
      if (status != kSuccess) return status;
    } else if (!names->empty()) {
      if (const Status status = database.ConnectForRead(); status != kSuccess) return status;
      if (!database.HasSchema()) return kErrorFileNotFound;
      if (const Status status = Walk(database, base.id, *names, false, &id); status != kSuccess) return status;
      if ((access & kKeyWrite & ~kKeyRead) != 0 && !database.writable()) return kErrorAccessDenied;
    }
  }
  *result = Register(OpenKey{base.database, id, access});
  return kSuccess;
}

// Resolves `key`, checks `needed` access and locks its database for reading.
class ReadScope {
 public:
  ReadScope(RegKey key, std::uint32_t needed) {
    status_ = Resolve(key, &key_);
    if (status_ != kSuccess) return;
    if ((key_.access & needed) != needed) {
      status_ = kErrorAccessDenied;
      return;
    }
    lock_ = std::unique_lock(key_.database->mutex);
    status_ = key_.database->ConnectForRead();
    // A store that does not exist yet, or has no tables yet, is empty.
    if (status_ == kSuccess && !key_.database->HasSchema()) status_ = kErrorFileNotFound;
    empty_ = status_ == kErrorFileNotFound;
  }

  [[nodiscard]] Status status() const { return status_; }
  [[nodiscard]] bool empty() const { return empty_; }
  [[nodiscard]] Database& database() const { return *key_.database; }
  [[nodiscard]] sqlite3_int64 id() const { return key_.id; }

 private:
  OpenKey key_;
  std::unique_lock<std::recursive_mutex> lock_;
  Status status_ = kSuccess;
  bool empty_ = false;
};

Status EnumName(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_chars, const char* sql,
                std::uint32_t needed) {
  if (name == nullptr || name_chars == nullptr) return kErrorInvalidParameter;
  ReadScope scope(key, needed);
  if (scope.empty()) return kErrorNoMoreItems;
  if (scope.status() != kSuccess) return scope.status();
  Statement query(scope.database().db(), sql);
  if (query.prepared() != SQLITE_OK) return StatusOf(query.prepared());
  query.Bind(1, scope.id());
  query.Bind(2, static_cast<sqlite3_int64>(index));
  const int rc = query.Step();
  if (rc == SQLITE_DONE) return kErrorNoMoreItems;
  if (rc != SQLITE_ROW) return StatusOf(rc);
  const std::size_t chars = query.Bytes(0) / sizeof(char16_t);
  if (chars + 1 > *name_chars) return kErrorMoreData;
  if (chars != 0) std::memcpy(name, query.Blob(0), chars * sizeof(char16_t));
  name[chars] = 0;
  *name_chars = static_cast<std::uint32_t>(chars);
  return kSuccess;
}

// The database of this thread's open transaction, if any.
thread_local std::shared_ptr<Database> t_transaction;

}  // namespace

Status RegistryBeginTransaction(RegKey key) {
  if (t_transaction) return kErrorBusy;
  OpenKey open;
  if (const Status status = Resolve(key, &open); status != kSuccess) return status;
  Database& database = *open.database;
  std::unique_lock lock(database.mutex);
  if (const Status status = database.ConnectForWrite(); status != kSuccess) return status;
  // Immediate: the write lock is taken now, so the commit never meets another writer.
  if (const int rc = sqlite3_exec(database.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return StatusOf(rc);
  }
  database.in_transaction = true;
  lock.release();  // held until RegistryEndTransaction
  t_transaction = std::move(open.database);
  return kSuccess;
}

Status RegistryEndTransaction(bool commit) {
  if (!t_transaction) return kErrorInvalidHandle;
  const std::shared_ptr<Database> database = std::move(t_transaction);
  t_transaction.reset();
  std::unique_lock lock(database->mutex, std::adopt_lock);
  int rc = commit ? sqlite3_exec(database->db(), "COMMIT", nullptr, nullptr, nullptr) : SQLITE_OK;
  if (!commit || rc != SQLITE_OK) (void)sqlite3_exec(database->db(), "ROLLBACK", nullptr, nullptr, nullptr);
  database->in_transaction = false;
  return StatusOf(rc);
}

std::vector<RegistrySetAside> RegistryTakeSetAsideFiles() {
  SetAsideList& list = set_aside_list();
  std::lock_guard lock(list.mutex);
  return std::exchange(list.files, {});
}

Status RegistryOpenKey(RegKey parent, const char16_t* sub_path, std::uint32_t access, RegKey* result) {
  return OpenOrCreate(parent, sub_path, access, false, result);
}

Status RegistryCreateKey(RegKey parent, const char16_t* sub_path, std::uint32_t access, RegKey* result) {
  return OpenOrCreate(parent, sub_path, access, true, result);
}

Status RegistryQueryValue(RegKey key, const char16_t* name, std::uint32_t* type, std::byte* data,
                          std::uint32_t* size) {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  ReadScope scope(key, kKeyQueryValue);
  if (scope.status() != kSuccess) return scope.status();
  Statement query(scope.database().db(), "SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
  if (query.prepared() != SQLITE_OK) return StatusOf(query.prepared());
  query.Bind(1, scope.id());
  query.Bind(2, Fold(NameOf(name)));
  const int rc = query.Step();
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return StatusOf(rc);
  const std::size_t bytes = query.Bytes(1);
  if (type != nullptr) *type = static_cast<std::uint32_t>(query.Int(0));
  if (data != nullptr) {
    if (bytes > *size) {
      *size = static_cast<std::uint32_t>(bytes);
      return kErrorMoreData;
    }
    if (bytes != 0) std::memcpy(data, query.Blob(1), bytes);
  }
  if (size != nullptr) *size = static_cast<std::uint32_t>(bytes);
  return kSuccess;
}

Status RegistrySetValue(RegKey key, const char16_t* name, std::uint32_t type, const std::byte* data,
                        std::uint32_t size) {
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  OpenKey open;
  if (const Status status = Resolve(key, &open); status != kSuccess) return status;
  if ((open.access & kKeySetValue) == 0) return kErrorAccessDenied;
  Database& database = *open.database;
  std::lock_guard lock(database.mutex);
  if (const Status status = database.ConnectForWrite(); status != kSuccess) return status;
  Statement upsert(database.db(),
                   "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  if (upsert.prepared() != SQLITE_OK) return StatusOf(upsert.prepared());
  const std::u16string value_name = NameOf(name);
  upsert.Bind(1, open.id);
  upsert.Bind(2, value_name);
  upsert.Bind(3, Fold(value_name));
  upsert.Bind(4, static_cast<sqlite3_int64>(type));
  upsert.Bind(5, data, size);
  return StatusOf(upsert.Step());
}

Status RegistryDeleteValue(RegKey key, const char16_t* name) {
  ReadScope scope(key, kKeySetValue);
  if (scope.status() != kSuccess) return scope.status();
  if (!scope.database().writable()) return kErrorAccessDenied;
  Statement erase(scope.database().db(), "DELETE FROM vals WHERE key=?1 AND fold=?2");
  if (erase.prepared() != SQLITE_OK) return StatusOf(erase.prepared());
  erase.Bind(1, scope.id());
  erase.Bind(2, Fold(NameOf(name)));
  const int rc = erase.Step();
  if (rc != SQLITE_DONE) return StatusOf(rc);
  return sqlite3_changes(scope.database().db()) == 0 ? kErrorFileNotFound : kSuccess;
}

Status RegistryEnumValue(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_chars) {
  return EnumName(key, index, name, name_chars, "SELECT name FROM vals WHERE key=?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
                  kKeyQueryValue);
}

Status RegistryEnumKey(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* name_chars) {
  return EnumName(key, index, name, name_chars, "SELECT name FROM keys WHERE parent=?1 ORDER BY id LIMIT 1 OFFSET ?2",
                  kKeyEnumerateSubKeys);
}

Status RegistryCloseKey(RegKey key) {
  if (key == kHkeyCurrentUser || key == kHkeyLocalMachine) return kSuccess;
  OpenKey released;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.handles.find(static_cast<std::uintptr_t>(key));
    if (found == s.handles.end()) return kErrorInvalidHandle;
    released = std::move(found->second);
    s.handles.erase(found);
  }
  // The last handle of a database closes its connection here, outside the table's lock.
  return kSuccess;
}

}  // namespace platform

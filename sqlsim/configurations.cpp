// SQL Server 2019's sp_configure options (sys.configurations) with their defaults.
#include "sqlsim/state.h"

namespace orvel::sqlsim {

namespace {

// One option in the shape the table below is written in, turned into a Configuration by
// DefaultConfigurations. The entries in kRows are filled by position, so the field order here is
// part of the table's format. The three numbers share one type and so do the two flags, which
// means that swapping two neighbours in an entry still compiles and only shows up as a wrong
// setting.
struct Row {
  // Entries stand in ascending id order with no id repeated. Nothing checks this at run time, so a
  // new entry has to be put in its place by hand.
  int id;
  // The unit in parentheses belongs to the name, as in "max server memory (MB)", so a lookup by
  // full name has to include it.
  const char* name;
  // The bounds limit what may be configured, while the default may lie outside them: "locks" has a
  // minimum of 5000 and a value of 0, and "max worker threads" has 128 and 0. For these options 0
  // leaves the choice to the server. A range check over the defaults themselves would therefore
  // reject valid entries.
  std::int64_t min, max, value;
  // A dynamic option takes effect at RECONFIGURE, while the others wait for a restart of the
  // server. An advanced option is shown by sp_configure only while "show advanced options" is 1.
  // The two are independent: "priority boost" is advanced but not dynamic, "remote access" is
  // neither, and "show advanced options" itself is not advanced, so it can be reached while it is
  // still 0.
  bool dynamic, advanced;
  // Long texts are split into adjacent literals that the compiler joins, so the space between two
  // words has to stand inside one of the pieces.
  const char* description;
};

// The largest signed 32-bit number, used as the upper bound where an option has no tighter one,
// and also as the default of "max server memory (MB)", where it means no limit.
constexpr std::int64_t kMaxInt = 2147483647;

// Built at compile time from string literals, so the pointers in it stay valid for the whole run.
// The affinity masks start at -2147483648, the lowest 32-bit number; it carries the LL suffix
// because 2147483648, before the minus is applied, is one more than a 32-bit int can hold.
constexpr Row kRows[] = {
    {101, "recovery interval (min)", 0, 32767, 0, true, true,
     "Maximum recovery interval in minutes"},
    {102, "allow updates", 0, 1, 0, true, false, "Allow updates to system tables"},
    {103, "user connections", 0, 32767, 0, false, true, "Number of user connections allowed"},
    {106, "locks", 5000, kMaxInt, 0, false, true, "Number of locks for all users"},
    {107, "open objects", 0, kMaxInt, 0, false, true, "Number of open database objects"},
    {109, "fill factor (%)", 0, 100, 0, false, true, "Default fill factor percentage"},
    {114, "disallow results from triggers", 0, 1, 0, true, true,
     "Disallow returning results from triggers"},
    {115, "nested triggers", 0, 1, 1, true, false, "Allow triggers to be invoked within triggers"},
    {116, "server trigger recursion", 0, 1, 1, true, false,
     "Allow recursion for server level triggers"},
    {117, "remote access", 0, 1, 1, false, false, "Allow remote access"},
    {124, "default language", 0, 9999, 0, true, false, "default language"},
    {400, "cross db ownership chaining", 0, 1, 0, true, false, "Allow cross db ownership chaining"},
    {503, "max worker threads", 128, 65535, 0, true, true, "Maximum worker threads"},
    {505, "network packet size (B)", 512, 32767, 4096, true, true, "Network packet size"},
    {518, "show advanced options", 0, 1, 0, true, false, "show advanced options"},
    {542, "remote proc trans", 0, 1, 0, true, false,
     "Create DTC transaction for remote procedures"},
    {544, "c2 audit mode", 0, 1, 0, false, true, "c2 audit mode"},
    {1126, "default full-text language", 0, kMaxInt, 1033, true, true,
     "default full-text language"},
    {1127, "two digit year cutoff", 1753, 9999, 2049, true, true, "two digit year cutoff"},
    {1505, "index create memory (KB)", 704, kMaxInt, 0, true, true,
     "Memory for index create sorts (kBytes)"},
    {1517, "priority boost", 0, 1, 0, false, true, "Priority boost"},
    {1519, "remote login timeout (s)", 0, kMaxInt, 10, true, false, "remote login timeout"},
    {1520, "remote query timeout (s)", 0, kMaxInt, 600, true, false, "remote query timeout"},
    {1531, "cursor threshold", -1, kMaxInt, -1, true, true, "cursor threshold"},
    {1532, "set working set size", 0, 1, 0, false, true, "set working set size"},
    {1534, "user options", 0, 32767, 0, true, false, "user options"},
    {1535, "affinity mask", -2147483648LL, kMaxInt, 0, true, true, "affinity mask"},
    {1536, "max text repl size (B)", -1, kMaxInt, 65536, true, false,
     "Maximum size of a text field in replication."},
    {1537, "media retention", 0, 365, 0, false, true, "Tape retention period in days"},
    {1538, "cost threshold for parallelism", 0, 32767, 5, true, true,
     "cost threshold for parallelism"},
    {1539, "max degree of parallelism", 0, 32767, 0, true, true, "maximum degree of parallelism"},
    {1540, "min memory per query (KB)", 512, kMaxInt, 1024, true, true,
     "minimum memory per query (kBytes)"},
    {1541, "query wait (s)", -1, kMaxInt, -1, true, true,
     "maximum time to wait for query memory (s)"},
    {1543, "min server memory (MB)", 0, kMaxInt, 0, true, true,
     "Minimum size of server memory (MB)"},
    {1544, "max server memory (MB)", 128, kMaxInt, kMaxInt, true, true,
     "Maximum size of server memory (MB)"},
    {1545, "query governor cost limit", 0, kMaxInt, 0, true, true,
     "Maximum estimated cost allowed by query governor"},
    {1546, "lightweight pooling", 0, 1, 0, false, true,
     "User mode scheduler uses lightweight pooling"},
    {1547, "scan for startup procs", 0, 1, 0, false, true, "scan for startup stored procedures"},
    {1549, "affinity64 mask", -2147483648LL, kMaxInt, 0, true, true, "affinity64 mask"},
    {1550, "affinity I/O mask", -2147483648LL, kMaxInt, 0, false, true, "affinity I/O mask"},
    {1551, "affinity64 I/O mask", -2147483648LL, kMaxInt, 0, false, true, "affinity64 I/O mask"},
    {1555, "transform noise words", 0, 1, 0, true, true,
     "Transform noise words for full-text query"},
    {1556, "precompute rank", 0, 1, 0, true, true, "Use precomputed rank for full-text query"},
    {1557, "PH timeout (s)", 1, 3600, 60, true, true,
     "DB connection timeout for full-text protocol handler (s)"},
    {1562, "clr enabled", 0, 1, 0, true, false, "CLR user code execution enabled in the server"},
    {1563, "max full-text crawl range", 0, 256, 4, true, true,
     "Maximum  crawl ranges allowed in full-text indexing"},
    {1564, "ft notify bandwidth (min)", 0, 32767, 0, true, true,
     "Number of reserved full-text notifications buffers"},
    {1565, "ft notify bandwidth (max)", 0, 32767, 100, true, true,
     "Max number of full-text notifications buffers"},
    {1566, "ft crawl bandwidth (min)", 0, 32767, 0, true, true,
     "Number of reserved full-text crawl buffers"},
    {1567, "ft crawl bandwidth (max)", 0, 32767, 100, true, true,
     "Max number of full-text crawl buffers"},
    {1568, "default trace enabled", 0, 1, 1, true, true, "Enable or disable the default trace"},
    {1569, "blocked process threshold (s)", 0, 86400, 0, true, true,
     "Blocked process reporting threshold"},
    {1570, "in-doubt xact resolution", 0, 2, 0, true, true,
     "Recovery policy for DTC transactions with unknown outcome"},
    {1576, "remote admin connections", 0, 1, 0, true, false,
     "Dedicated Admin Connections are allowed from remote clients"},
    {1577, "common criteria compliance enabled", 0, 1, 0, false, true,
     "Common Criteria compliance mode enabled"},
    {1578, "EKM provider enabled", 0, 1, 0, true, true, "Enable or disable EKM provider"},
    {1579, "backup compression default", 0, 1, 0, true, false,
     "Enable compression of backups by default"},
    {1580, "filestream access level", 0, 2, 0, true, false, "Sets the FILESTREAM access level"},
    {1581, "optimize for ad hoc workloads", 0, 1, 0, true, true,
     "When this option is set, plan cache size is further reduced for single-use adhoc OLTP "
     "workload."},
    {1582, "access check cache bucket count", 0, 65536, 0, true, true,
     "Default hash bucket count for the access check result security cache"},
    {1583, "access check cache quota", 0, kMaxInt, 0, true, true,
     "Default quota for the access check result security cache"},
    {1584, "backup checksum default", 0, 1, 0, true, false,
     "Enable checksum of backups by default"},
    {1585, "automatic soft-NUMA disabled", 0, 1, 0, false, true,
     "Automatic soft-NUMA is enabled by default"},
    {1586, "external scripts enabled", 0, 1, 0, true, false,
     "Allows execution of external scripts"},
    {1587, "clr strict security", 0, 1, 1, true, true, "CLR strict security enabled in the server"},
    {1588, "column encryption enclave type", 0, 2, 0, false, true,
     "Type of enclave used for computations on encrypted columns"},
    {1589, "tempdb metadata memory-optimized", 0, 1, 0, false, true,
     "Tempdb metadata memory-optimized is disabled by default."},
    {1591, "polybase enabled", 0, 1, 0, false, false,
     "Configure SQL Server to connect to external data sources through PolyBase"},
    {1592, "hadoop connectivity", 0, 7, 0, false, true,
     "Configure SQL Server to connect to external Hadoop or Microsoft Azure storage blob data "
     "sources through PolyBase"},
    {1593, "polybase network encryption", 0, 1, 1, true, true,
     "Configure SQL Server to encrypt control and data channels when using PolyBase"},
    {1594, "remote data archive", 0, 1, 0, true, false,
     "Allow the use of the REMOTE_DATA_ARCHIVE data access for databases"},
    {1595, "allow polybase export", 0, 1, 0, true, false,
     "Allow INSERT into a Hadoop external table"},
    {16384, "Agent XPs", 0, 1, 1, true, true, "Enable or disable Agent XPs"},
    {16386, "Database Mail XPs", 0, 1, 0, true, true, "Enable or disable Database Mail XPs"},
    {16387, "SMO and DMO XPs", 0, 1, 1, true, true, "Enable or disable SMO and DMO XPs"},
    {16388, "Ole Automation Procedures", 0, 1, 0, true, true,
     "Enable or disable Ole Automation Procedures"},
    {16390, "xp_cmdshell", 0, 1, 0, true, true, "Enable or disable command shell"},
    {16391, "Ad Hoc Distributed Queries", 0, 1, 0, true, true,
     "Enable or disable Ad Hoc Distributed Queries"},
    {16392, "Replication XPs", 0, 1, 0, true, true, "Enable or disable Replication XPs"},
    {16393, "contained database authentication", 0, 1, 0, true, false,
     "Enables contained databases and contained authentication"},
};

}  // namespace

// Hands out one shared, read-only list that is converted from kRows on the first call. Callers get
// a reference to the same vector each time, so an instance that lets its options be changed needs
// its own copy to work on.
const std::vector<Configuration>& DefaultConfigurations() {
  // Initialisation of a local static is thread-safe, so concurrent first callers wait until the
  // lambda has finished and none sees a half-filled list. If it throws, for example when memory
  // runs out, the next call tries again.
  static const std::vector<Configuration> kAll = [] {
    std::vector<Configuration> v;
    // Walks the table from top to bottom, so the list keeps the ascending id order of kRows.
    for (const auto& r : kRows) {
      // A fresh object for each row, because the previous one has been moved from by the end of
      // its turn.
      Configuration c;
      c.id = r.id;
      c.name = r.name;
      c.minimum = r.min;
      c.maximum = r.max;
      c.value = r.value;
      // Configured and running value start out equal, so nothing is pending: "cost threshold for
      // parallelism" begins as 5 in both. In SQL Server the two drift apart when sp_configure
      // changes the first and RECONFIGURE has not yet carried it over to the second.
      c.value_in_use = r.value;
      c.dynamic = r.dynamic;
      c.advanced = r.advanced;
      c.description = r.description;
      v.push_back(std::move(c));
    }
    return v;
  }();
  return kAll;
}

}  // namespace orvel::sqlsim

/*
 * Runs the SQLite store against real files in scratch folders, from creating and migrating a file
 * to closing it with writes still queued. The tests share a small schema of notes and a row
 * counter that goes through the store's read path, so what they count is what a reader would see.
 * Work goes in either through a blocking write, which rethrows its failure to the caller, or
 * through a queued one that reports to an optional completion callback. Reopening the same file
 * with another schema or after a close shows what was really kept.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/server/store/sqlite/sqlite_store.h"
#include "test_support/scratch_folder.h"

namespace norvale::server::store {
namespace {

using test_support::ScratchFolder;

// Two steps, so a file left at version 1 gets only the ALTER. The default on `poids` matters:
// SQLite needs one to add a NOT NULL column to a table that already has rows.
Schema NotesSchema() {
    Schema schema;
    schema.Add("notes", {{1, "CREATE TABLE notes (id INTEGER PRIMARY KEY, texte TEXT NOT NULL UNIQUE);"},
                         {2, "ALTER TABLE notes ADD COLUMN poids REAL NOT NULL DEFAULT 0;"}});
    return schema;
}

// Gives -1 when the query yields no value, so that case cannot pass for an empty table.
std::int64_t CountNotes(Store& store) {
    std::int64_t n = 0;
    store.Read([&](Connection& c) { n = c.QueryInt("SELECT count(*) FROM notes").value_or(-1); });
    return n;
}

TEST(SqliteStore, RefusesAMissingFileUnlessAskedToCreateIt) {
    ScratchFolder dir{"store"};
    SqliteOptions options{dir.Path() / "base.db"};
    // `create` is still unset here. SQLite's plain open makes a missing file, hence the second
    // check that the refusal left nothing on disk.
    EXPECT_THROW(SqliteStore(options, NotesSchema()), StoreError);
    EXPECT_FALSE(std::filesystem::exists(options.file));

    options.create = true;
    SqliteStore store(options, NotesSchema());
    struct stat st {};
    ASSERT_EQ(stat(options.file.c_str(), &st), 0);
    // The mask drops the file-type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds password hashes";
    EXPECT_EQ(store.SchemaVersion("notes"), 2);
}

TEST(SqliteStore, MigratesOnlyWhatIsMissingAndRefusesANewerFile) {
    ScratchFolder dir{"store"};
    SqliteOptions options{dir.Path() / "base.db", true};
    {
        // Each store lives in its own block, so it is destroyed before the next one opens the same
        // file.
        Schema first;
        first.Add("notes", {{1, "CREATE TABLE notes (id INTEGER PRIMARY KEY, texte TEXT NOT NULL UNIQUE);"}});
        SqliteStore store(options, first);
        store.WriteAndWait([](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES (?)", {"gardée"}); });
    }
    {
        SqliteStore store(options, NotesSchema());  // applies step 2 only: the row survives
        EXPECT_EQ(store.SchemaVersion("notes"), 2);
        EXPECT_EQ(CountNotes(store), 1);
    }
    // The file is now at version 2 and this schema stops at 1, so opening must throw.
    Schema older;
    older.Add("notes", {{1, "CREATE TABLE notes (id INTEGER PRIMARY KEY);"}});
    EXPECT_THROW(SqliteStore(options, older), StoreError);
}

TEST(SqliteStore, ParametersAreDataNeverSql) {
    ScratchFolder dir{"store"};
    SqliteStore store({dir.Path() / "base.db", true}, NotesSchema());
    // Spliced into the SQL text, the quote would end the literal and the rest would drop the
    // table.
    const std::string hostile = "x'); DROP TABLE notes; --";
    store.WriteAndWait([&](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES (?)", {hostile}); });
    std::optional<std::string> back;
    store.Read([&](Connection& c) { back = c.QueryText("SELECT texte FROM notes WHERE texte = ?", {hostile}); });
    EXPECT_EQ(back, hostile);
    EXPECT_EQ(CountNotes(store), 1);
}

TEST(SqliteStore, AFailingWriteIsUndoneAloneAndReportsItsOwnFailure) {
    ScratchFolder dir{"store"};
    SqliteStore store({dir.Path() / "base.db", true}, NotesSchema());
    store.WriteAndWait([](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES ('a')"); });

    // Half of a work done, then a failure: its first insert must vanish too.
    EXPECT_THROW(store.WriteAndWait([](Connection& c) {
        c.Execute("INSERT INTO notes (texte) VALUES ('b')");
        throw std::runtime_error("refus métier");
    }),
                 std::runtime_error);
    // `texte` is UNIQUE, so a second 'a' fails with ConstraintError, a different type from the
    // failure just before it.
    EXPECT_THROW(store.WriteAndWait([](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES ('a')"); }),
                 ConstraintError);
    store.WriteAndWait([](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES ('c')"); });

    std::vector<std::string> texts;
    store.Read([&](Connection& c) {
        c.Query("SELECT texte FROM notes ORDER BY texte", {}, [&](const Row& r) { texts.push_back(r.Text(0)); });
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "c"}));
}

TEST(SqliteStore, ConcurrentWritersAreAllCommittedBeforeTheirCompletion) {
    ScratchFolder dir{"store"};
    SqliteStore store({dir.Path() / "base.db", true}, NotesSchema());
    constexpr int kThreads = 8;
    constexpr int kPerThread = 100;
    std::atomic<int> visibleAtCompletion{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            std::vector<std::future<void>> pending;
            for (int i = 0; i < kPerThread; ++i) {
                // Shared so that the promise outlives this loop turn and the callback holding it
                // stays copyable.
                auto done = std::make_shared<std::promise<void>>();
                pending.push_back(done->get_future());
                const std::string text = std::to_string(t) + "-" + std::to_string(i);
                store.Write([text](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES (?)", {text}); },
                            [&, done, text](std::exception_ptr failure) {
                                // Completion means committed: a fresh read already sees the row.
                                store.Read([&](Connection& c) {
                                    if (c.QueryInt("SELECT 1 FROM notes WHERE texte = ?", {text}))
                                        ++visibleAtCompletion;
                                });
                                // The promise is set after the read above, so once every get() has
                                // returned the counter is final: 8 threads of 100 rows make 800.
                                if (failure) {
                                    done->set_exception(failure);
                                } else {
                                    done->set_value();
                                }
                            });
            }
            // get() rethrows a failed write, which would end the test program, as nothing in this
            // thread catches it.
            for (auto& f : pending) f.get();
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(CountNotes(store), kThreads * kPerThread);
    EXPECT_EQ(visibleAtCompletion.load(), kThreads * kPerThread);
}

TEST(SqliteStore, WritesQueuedBeforeCloseAreKeptAndLaterOnesRefused) {
    ScratchFolder dir{"store"};
    const auto file = dir.Path() / "base.db";
    {
        SqliteStore store({file, true}, NotesSchema());
        for (int i = 0; i < 50; ++i) {
            store.Write([i](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES (?)", {std::to_string(i)}); },
                        nullptr);
        }
        // Close has to finish the 50 queued writes; the count after reopening is 50, so the
        // refused 'x' left no row.
        store.Close();
        EXPECT_THROW(store.WriteAndWait([](Connection& c) { c.Execute("INSERT INTO notes (texte) VALUES ('x')"); }),
                     StoreError);
    }
    SqliteStore reopened({file}, NotesSchema());
    EXPECT_EQ(CountNotes(reopened), 50);
}

}  // namespace
}  // namespace norvale::server::store

/*
 * Runs the norvale-cloud command line. Main picks a command by its first argument and passes the
 * rest to one function per command, which parses them with Options, does its work and returns the
 * exit code. Bad usage and failures travel up as exceptions, and Main alone turns them into a
 * message and a code. Commands that touch the database find its name through Database, and most
 * open it through OpenStore with the full schema. Serve hands its settings to CloudServer instead,
 * and blocks until a stop signal arrives.
 */
#include "cloud/server/cli/commands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdlib>

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <string>

#include "cloud/server/app/cloud_server.h"
#include "cloud/server/app/demo_company.h"
#include "cloud/server/app/domains.h"
#include "cloud/server/app/text_rules.h"
#include "cloud/server/cli/dev_cert.h"
#include "cloud/server/cli/options.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/releases/release_key.h"
#include "cloud/server/domains/releases/releases.h"
#include "cloud/server/mail/outbox.h"
#include "cloud/server/store/open_store.h"
#include "cloud/server/store/postgres/postgres_store.h"
#include "cloud/server/store/sqlite/sqlite_store.h"

namespace norvale::server::cli {

namespace {

// Main prints this for help, for an empty command line and after a UsageError. The defaults quoted
// here (15 s, 5 s, 8 writers, 90 days) are written again in Serve and PublishRelease, so both
// places change together.
constexpr const char* kUsage = R"(Usage : norvale-cloud COMMANDE [OPTIONS]

  dev-cert DOSSIER [--force]
      Crée DOSSIER/ca.pem, DOSSIER/cert.pem et DOSSIER/key.pem (localhost, 127.0.0.1, ::1).
  init --db FICHIER|postgresql://…
      Crée la base (ou la met à jour). Partout, --db (ou --database) accepte l’adresse
      d’une base PostgreSQL, dont le mot de passe vient de l’environnement.
  create-account --db FICHIER --role direction|administrateur|conducteur
                 --identifiant ID --nom NOM [--email ADRESSE]
      Crée un compte actif ; le mot de passe est lu sur l’entrée standard.
  serve --db FICHIER --listen HÔTE:PORT --cert FICHIER --key FICHIER
        [--public-origin https://HÔTE[:PORT]] [--threads N] [--session-idle-minutes N]
        [--smtp-url URL --smtp-from ADRESSE [--smtp-user NOM] [--smtp-ca FICHIER]]
        [--discord-ca FICHIER] [--max-connections-per-address N] [--metrics-listen HÔTE:PORT]
        [--trusted-proxy ADRESSE[,ADRESSE…]] [--db-timeout SECONDES] [--db-lock-timeout SECONDES]
        [--db-writers N]
      Sert l’API ; écrit « listening on HÔTE:PORT » une fois prêt ; s’arrête sur SIGTERM.
      --trusted-proxy : les relais inverses (adresses IP) dont l’en-tête X-Forwarded-For
      donne l’adresse du client ; ailleurs cet en-tête est ignoré.
      --db-timeout (15 s) : attente la plus longue d’une réponse de PostgreSQL (connexion,
      requête) avant une réponse 503 ; --db-lock-timeout (5 s) : attente d’un verrou ;
      --db-writers (8) : connexions d’écriture à PostgreSQL (les services d’un même
      conducteur restent dans l’ordre sur l’une d’elles).
  seed-demo --db FICHIER [--passwords-file FICHIER]
      Crée la compagnie de démonstration dans une base vide.
  publish-release --db FICHIER --file LANCEUR --version TEXTE --build N --notes TEXTE --url URL
                  [--product norvale-windows-x64] [--sign CLÉ-SECRÈTE [--valid-days 90]]
      Publie une version dans le catalogue (taille et SHA-256 lus dans le fichier) ;
      --sign la signe avec la clé de publication, valable --valid-days jours.
  release-key new DOSSIER
      Crée la paire de clés de publication : DOSSIER/norvale-release.pub (à donner au
      client : -DNORVALE_RELEASE_PUBLIC_KEY) et DOSSIER/norvale-release.key (secrète,
      lisible par vous seul ; à garder hors du serveur).
  outbox --db FICHIER [--all]
      Affiche les courriels en attente d’envoi (tous avec --all).
  backup --db FICHIER COPIE
      Copie cohérente de la base, service en marche ou non.
  restore --db FICHIER COPIE
      Remplace la base par la copie (service arrêté).

Chaque option --nom-option peut venir de l’environnement : NORVALE_CLOUD_NOM_OPTION.
Le mot de passe SMTP vient de NORVALE_CLOUD_SMTP_PASSWORD uniquement, l’adresse du webhook
Discord de NORVALE_CLOUD_DISCORD_WEBHOOK uniquement.
)";

// The database: `--db` (or its other name `--database`), a SQLite file or a
// postgresql:// URL. A URL's password is a secret: other users of the machine
// read the command line, so it comes from the environment (NORVALE_CLOUD_DB,
// PGPASSWORD) or ~/.pgpass, never from an argument.
std::string Database(const Options& o, const std::vector<std::string>& args) {
    // Both names may be set, one on the command line and one in the environment, as long as they
    // agree. An empty value counts as absent, so an empty variable neither hides the other name
    // nor conflicts with it.
    auto db = o.Get("db");
    auto database = o.Get("database");
    if (db && db->empty()) db.reset();
    if (database && database->empty()) database.reset();
    if (db && database && *db != *database) throw UsageError("--db et --database désignent deux bases différentes");
    if (!db && !database) throw UsageError("option --db manquante (ou NORVALE_CLOUD_DB)");
    std::string value = db ? *db : *database;
    if (store::IsPostgresUrl(value)) {
        // The part after "://". In "app:pw@host/base" the '@' is at 6 and "app:pw" holds a colon,
        // so there is a password. In "app@host:5432/base" the only colon follows the '@' and is a
        // port.
        const auto authority = value.substr(value.find("://") + 3);
        const auto at = authority.find('@');
        // In the user part ("user:secret@") or as a parameter ("?password=secret").
        const auto query = value.find('?');
        // The parameter counts only right after '?' or after a later '&', so
        // "?sslmode=require&password=x" matches while a parameter whose name merely ends in
        // "password" does not.
        const bool inQuery = query != std::string::npos && (value.find("?password=", query) == query ||
                                                            value.find("&password=", query) != std::string::npos);
        const bool password =
            inQuery || (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos);
        // Tells where the URL came from: a value read from the environment appears in no argument.
        // The search is for a substring, so an argument that merely contains the URL counts too.
        // Only a password that was also typed is refused.
        const bool typed = std::any_of(args.begin(), args.end(),
                                       [&](const std::string& a) { return a.find(value) != std::string::npos; });
        if (password && typed) {
            throw UsageError(
                "le mot de passe de la base ne se donne pas sur la ligne de commande : "
                "NORVALE_CLOUD_DB, PGPASSWORD ou ~/.pgpass");
        }
    }
    return value;
}

// `create` is true for init and seed-demo, which may start from nothing; the other callers expect
// an existing database. Giving the schema of every domain keeps these commands on the same tables
// as the server.
std::unique_ptr<store::Store> OpenStore(const Options& o, const std::vector<std::string>& args, bool create) {
    store::DatabaseLimits limits;
    limits.writers = 1;  // one command's writes
    return store::OpenStore(Database(o, args), create, 1, FullSchema(), limits);
}

// Backup and restore copy SQLite files; a PostgreSQL database has its own tools.
std::string SqliteFile(const Options& o, const std::vector<std::string>& args) {
    std::string file = Database(o, args);
    // Both callers evaluate this as an argument of the copy itself, so a PostgreSQL URL is refused
    // before any file is read or replaced.
    if (store::IsPostgresUrl(file)) {
        throw std::runtime_error("Sauvegarde et restauration d’une base PostgreSQL : utilisez pg_dump et pg_restore.");
    }
    return file;
}

int DevCert(const std::vector<std::string>& args) {
    // The first list names the options that take a value, the second the switches that take none.
    // What belongs to neither is positional, here the folder.
    Options o(args, {}, {"force"});
    if (o.Positional().size() != 1) throw UsageError("dev-cert attend un dossier");
    WriteDevCertificates(o.Positional()[0], o.Switch("force"));
    std::cout << "certificats écrits dans " << o.Positional()[0] << " (ca.pem, cert.pem, key.pem)" << std::endl;
    return 0;
}

int Init(const std::vector<std::string>& args) {
    Options o(args, {"db", "database"}, {});
    // Opening is the whole job: it creates the database when needed and brings its schema up to
    // date.
    OpenStore(o, args, true)->Close();
    // A PostgreSQL URL may carry a password taken from the environment, so only a file name is
    // echoed.
    std::cout << "base prête" << (store::IsPostgresUrl(Database(o, args)) ? "" : " : " + Database(o, args))
              << std::endl;
    return 0;
}

// The password of a new account: from a terminal, typed twice without echo;
// otherwise the first line of standard input. Never an argument, which other
// users of the machine could read in the process list.
std::string ReadPassword() {
    // Decided on standard input alone, so a script can pipe the password in even when its output
    // goes to a terminal. Prompts go to standard error and leave standard output to the result.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    auto readLine = [terminal](const char* prompt) {
        termios saved{};
        if (terminal) {
            std::cerr << prompt << std::flush;
            ::tcgetattr(STDIN_FILENO, &saved);
            // Only the echo flag changes. `saved` keeps the terminal's own settings, which are put
            // back after each line.
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
        std::string line;
        const bool got = static_cast<bool>(std::getline(std::cin, line));
        // Restored before the result of the read is looked at, so that an end of input, which
        // throws below, does not leave the user's terminal without echo. The line break stands in
        // for the Enter key that was not shown.
        if (terminal) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            std::cerr << std::endl;
        }
        if (!got) throw std::runtime_error("Aucun mot de passe sur l’entrée standard.");
        // Input with Windows line ends leaves a '\r' that getline keeps. It would become part of
        // the password, and the person could then not sign in with what they typed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    };
    std::string password = readLine("Mot de passe : ");
    // The second line is read only from a terminal; piped input needs the password once.
    if (terminal && readLine("Confirmez : ") != password) {
        throw std::runtime_error("Les deux saisies diffèrent.");
    }
    return password;
}

// The role and identity are checked and the database opened before the password is asked for, so a
// mistake in the options is reported before anyone types a secret.
int CreateAccount(const std::vector<std::string>& args) {
    Options o(args, {"db", "database", "role", "identifiant", "nom", "email"}, {});
    const std::string role = o.Require("role");
    accounts::NewAccount account;
    // "direction" is no Role of its own: it is an administrator with the `direction` flag, the
    // pair that Sessions::Require demands for Need::Direction. ParseRole does not know the word,
    // so it is handled first.
    if (role == "direction") {
        account.role = auth::Role::Administrateur;
        account.direction = true;
    } else if (auto parsed = auth::ParseRole(role)) {
        account.role = *parsed;
    } else {
        throw UsageError("--role : direction, administrateur ou conducteur");
    }
    account.identifiant = o.Require("identifiant");
    account.nomAffiche = o.Require("nom");
    account.email = o.Get("email").value_or("");
    try {
        accounts::CheckIdentity(account.identifiant, account.nomAffiche, &account.email, false);
    } catch (const http::Refusal& r) {
        // The domain functions refuse the way they do for a web request. Here only the message
        // matters, and as a runtime_error it reaches Main, which prints it and returns 1.
        throw std::runtime_error(r.Erreur());
    }
    auto store = OpenStore(o, args, false);
    const std::string password = ReadPassword();
    if (!IsAcceptablePassword(password))
        throw std::runtime_error("Le mot de passe doit compter de 8 à 128 caractères.");
    // Uses the default Interactive cost, as for any account. The hash is made outside the write
    // below, because it takes tens of milliseconds that would otherwise hold up the writer.
    auth::PasswordHasher hasher;
    account.passwordHash = hasher.Hash(password);
    try {
        // Waiting keeps `account` alive while the lambda uses it by reference, and lets a refusal
        // from Insert surface here instead of being lost.
        store->WriteAndWait(
            [&](store::Connection& c) { accounts::Insert(c, account, RealClock::Instance().UnixSeconds()); });
    } catch (const http::Refusal& r) {
        throw std::runtime_error(r.Erreur());
    }
    std::cout << "compte créé : " << account.identifiant << " (" << role << ")" << std::endl;
    return 0;
}

// Splits at the last colon, so an IPv6 host keeps its own: "[::1]:8443" gives host "[::1]", then
// "::1" without its brackets, and port 8443. An empty host (":8443") is refused.
std::pair<std::string, unsigned short> ParseListen(const std::string& listen) {
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--listen : HÔTE:PORT attendu");
    std::string host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = listen.substr(colon + 1);
    std::size_t used = 0;
    long n = -1;
    try {
        // stol stops at the first character that is not a digit and stores how many it used: "80a"
        // gives 80 with 2 of 3 characters used, which the test below refuses. It throws for a port
        // without digits or too large for a long.
        n = std::stol(port, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Port 0 is accepted: the system then picks a free port, which Serve prints once it is
    // listening.
    if (used == 0 || used != port.size() || n < 0 || n > 65535)
        throw UsageError("--listen : port de 0 à 65535 attendu");
    return {host, static_cast<unsigned short>(n)};
}

// Every connection holds a descriptor: the soft limit (often 1024) goes up to
// the hard one, and connections stay far enough below it that the database,
// the logs and the outgoing mail and webhook transfers always find one.
std::size_t RaiseOpenFileLimit() {
    constexpr rlim_t kReserve = 256;
    rlimit limit{};
    // Without a readable limit the usual 1024 is assumed, which leaves 768 connections.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReserve;
    if (limit.rlim_cur < limit.rlim_max) {
        // Works on a copy, so that if the raise is refused `limit` still holds the value in force
        // and the result is computed from that.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Tested before the subtraction below: infinity is a marker, not a count. The largest size_t
    // then means that Serve has nothing to lower.
    if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
    // A limit of 4096 leaves 3840 connections. At 512 or less, taking 256 away would leave few or
    // none, so half is kept: 300 gives 150.
    return limit.rlim_cur > 2 * kReserve ? static_cast<std::size_t>(limit.rlim_cur - kReserve)
                                         : static_cast<std::size_t>(limit.rlim_cur / 2);
}

// Requests are built on one thread and freed on another, so each thread's
// heap keeps shrinking and growing again: with the default threshold glibc
// hands the top of a heap back to the system whenever 128 KiB are free, and
// takes it back, page fault by page fault, a moment later; each handing back
// also makes every core drop its address translations. A server under load
// keeps what it has freed up to this much per heap instead.
void KeepFreedMemory() {
#if defined(__GLIBC__)
    // Setting this also stops glibc from adapting its mmap threshold as the program runs, so large
    // blocks keep being mapped and returned to the system one by one. The memory kept is per heap,
    // and so grows with the number of threads.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

// The order matters: every option is checked first, then signals are blocked and limits raised,
// and only then is the server built and started. A bad option therefore fails before any port is
// opened.
int Serve(const std::vector<std::string>& args) {
    Options o(args,
              {"db", "database", "listen", "cert", "key", "public-origin", "threads", "session-idle-minutes",
               "smtp-url", "smtp-user", "smtp-from", "smtp-ca", "discord-ca", "max-connections-per-address",
               "metrics-listen", "trusted-proxy", "db-timeout", "db-lock-timeout", "db-writers"},
              {});
    CloudServerOptions options;
    options.database = Database(o, args);
    // Integer takes the name, the default, the lowest and the highest value accepted.
    options.databaseLimits.timeout = std::chrono::seconds(o.Integer("db-timeout", 15, 2, 3600));
    options.databaseLimits.lockTimeout = std::chrono::seconds(o.Integer("db-lock-timeout", 5, 1, 3600));
    options.databaseLimits.writers = static_cast<int>(o.Integer("db-writers", 8, 1, 64));
    const std::string listen = o.Require("listen");
    std::tie(options.http.host, options.http.port) = ParseListen(listen);
    options.http.certFile = o.Require("cert");
    options.http.keyFile = o.Require("key");
    options.http.handlerThreads = static_cast<int>(o.Integer("threads", 4, 1, 256));
    options.http.maxConnectionsPerAddress =
        static_cast<std::size_t>(o.Integer("max-connections-per-address", 1000, 0, 1'000'000));
    if (auto proxies = o.Get("trusted-proxy")) {
        std::string error;
        auto trusted = http::TrustedProxies::Parse(*proxies, &error);
        if (!trusted) throw UsageError("--trusted-proxy : " + error);
        options.http.trustedProxies = std::move(*trusted);
    }
    if (auto metrics = o.Get("metrics-listen")) {
        try {
            // Same form as --listen, but ParseListen's error names that option, so it is replaced
            // by one naming the option at fault.
            options.metricsListen = ParseListen(*metrics);
        } catch (const UsageError&) {
            throw UsageError("--metrics-listen : HÔTE:PORT attendu");
        }
        // Two listeners cannot share an address. Port 0 is exempt, since each listener then gets a
        // free port of its own.
        if (*metrics == listen && options.metricsListen->second != 0)
            throw UsageError("--metrics-listen : une autre adresse que --listen est attendue");
    }
    options.accessLog = &std::cerr;
    // Several instances may serve one PostgreSQL database from several machines.
    options.databaseClock = true;
    options.service.publicOrigin = o.Get("public-origin").value_or("");
    if (!options.service.publicOrigin.empty() && options.service.publicOrigin.rfind("https://", 0) != 0) {
        throw UsageError("--public-origin : une origine https:// attendue");
    }
    while (options.service.publicOrigin.ends_with("/")) options.service.publicOrigin.pop_back();
    // In minutes: 12 hours by default, at most 43200, which is 30 days.
    options.service.sessionIdle = std::chrono::minutes(o.Integer("session-idle-minutes", 12LL * 60, 1, 60LL * 24 * 30));
    // This option switches mail on. Without it `options.smtp` stays unset and the other smtp
    // options are not looked at; with it a sender address is required.
    if (auto url = o.Get("smtp-url")) {
        mail::SmtpSettings smtp;
        smtp.url = *url;
        if (smtp.url.rfind("smtp://", 0) != 0 && smtp.url.rfind("smtps://", 0) != 0) {
            throw UsageError("--smtp-url : smtp://HÔTE:PORT ou smtps://HÔTE:PORT attendu");
        }
        smtp.from = o.Require("smtp-from");
        if (!IsEmailAddress(smtp.from)) throw UsageError("--smtp-from : adresse email attendue");
        smtp.user = o.Get("smtp-user").value_or("");
        smtp.caFile = o.Get("smtp-ca").value_or("");
        // getenv returns null for an unset variable, and a std::string must not be assigned from
        // null.
        if (const char* password = std::getenv("NORVALE_CLOUD_SMTP_PASSWORD")) smtp.password = password;
        options.smtp = std::move(smtp);
    }
    // Like the SMTP password, the webhook's address is a secret: the
    // environment only, never the command line that other users can read,
    // and never repeated in a message.
    if (const char* webhook = std::getenv("NORVALE_CLOUD_DISCORD_WEBHOOK"); webhook && *webhook) {
        if (!notify::DiscordNotifier::IsWebhookAddress(webhook)) {
            throw UsageError("NORVALE_CLOUD_DISCORD_WEBHOOK : une adresse https:// de webhook est attendue");
        }
        notify::DiscordSettings discord;
        discord.webhookUrl = webhook;
        discord.caFile = o.Get("discord-ca").value_or("");
        options.discord = std::move(discord);
    }

    // Signals are taken by sigwait below, not by whichever thread they hit;
    // the mask is inherited by every thread the server starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Has to run before the server creates a thread: in a thread with SIGTERM unblocked, the
    // signal's default action would end the process without Stop. SIGPIPE is ignored so that
    // writing to a connection the client has closed returns an error instead of killing the
    // server.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    KeepFreedMemory();
    const std::size_t descriptors = RaiseOpenFileLimit();
    // Only ever lowers the configured maximum; a generous system limit does not raise it.
    if (options.http.maxConnections > descriptors) {
        std::cerr << "norvale-cloud: limite de fichiers ouverts : " << descriptors << " connexions au plus"
                  << std::endl;
        options.http.maxConnections = descriptors;
    }

    // Copied out now because `options` is moved into the server on the next line.
    const std::string metricsHost = options.metricsListen ? options.metricsListen->first : "";
    CloudServer server(std::move(options));
    server.Start();
    // The host is shown as it was typed, brackets included, with the port really opened: "[::1]:0"
    // prints "[::1]:" and the number the system chose. The line is flushed at once, so a program
    // waiting for it can connect.
    const auto colon = listen.rfind(':');
    std::cout << "listening on " << listen.substr(0, colon) << ":" << server.Port() << std::endl;
    if (!metricsHost.empty()) {
        std::cerr << "norvale-cloud: métriques sur http://" << metricsHost << ":" << server.MetricsPort() << "/metrics"
                  << std::endl;
    }

    int signal = 0;
    // The main thread sleeps here for the server's whole life. A signal that arrived during
    // start-up stayed pending and is taken now.
    sigwait(&stopSignals, &signal);
    std::cerr << "norvale-cloud: arrêt (" << (signal == SIGTERM ? "SIGTERM" : "SIGINT") << ")" << std::endl;
    server.Stop();
    return 0;
}

int SeedDemo(const std::vector<std::string>& args) {
    Options o(args, {"db", "database", "passwords-file"}, {});
    std::map<std::string, std::string> given;
    const auto file = o.Get("passwords-file");
    // Read before the database is opened: a faulty password file must not leave a new, empty
    // database behind.
    if (file) given = ReadDemoPasswords(*file);
    auto store = OpenStore(o, args, true);
    auth::PasswordHasher hasher;
    const auto passwords = SeedDemoCompany(*store, hasher, RealClock::Instance(), given);
    store->Close();
    std::cout << "compagnie de démonstration créée : véhicules 101 à 105, conducteurs conducteur01 (actif) et "
                 "conducteur02 (invitation en attente), administrateurs direction et admin-demo"
              << std::endl;
    // Passwords from a file are already known to the caller, so only the file is named. Generated
    // ones are stored as hashes and cannot be shown again later.
    if (file) {
        std::cout << "mots de passe lus dans " << *file << std::endl;
    } else {
        std::cout << "mots de passe (affichés une seule fois) :" << std::endl;
        for (const auto& [id, password] : passwords) std::cout << id << "\t" << password << std::endl;
    }
    return 0;
}

int PublishRelease(const std::vector<std::string>& args) {
    Options o(args, {"db", "database", "file", "version", "build", "notes", "url", "product", "sign", "valid-days"},
              {});
    // Checked apart because Integer needs some default: the -1 given further down lies outside the
    // accepted range of 0 to 2147483647 and stands for no build at all.
    if (!o.Get("build")) throw UsageError("option --build manquante (ou NORVALE_CLOUD_BUILD)");
    // An unsigned release has no expiry, so the option would have no effect; refusing it tells the
    // user that the signature was forgotten.
    if (o.Get("valid-days") && !o.Get("sign")) throw UsageError("--valid-days ne vaut qu’avec --sign");
    const long long validDays = o.Integer("valid-days", 90, 1, 3650);
    releases::Release release;
    try {
        release = releases::DescribeRelease(
            o.Require("file"), o.Get("product").value_or(std::string(releases::kDefaultProduct)),
            o.Integer("build", -1, 0, 2147483647), o.Require("version"), o.Get("notes").value_or(""), o.Require("url"));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
    release.publishedAt = RealClock::Instance().UnixSeconds();
    if (const auto secretFile = o.Get("sign")) {
        const auto signer = releases::ReleaseSigner::Load(*secretFile);
        // Both dates are set before SignedFields reads the release. With 90 days the expiry lies
        // 90 * 86400 = 7776000 seconds after publication. The key is loaded and used before the
        // database is opened, so a bad key file publishes nothing.
        release.expiresAt = release.publishedAt + validDays * 86400;
        release.signature = signer.Sign(releases::SignedFields(release));
    }
    auto store = OpenStore(o, args, false);
    try {
        store->WriteAndWait([&](store::Connection& c) { releases::Publish(c, release); });
    } catch (const http::Refusal& r) {
        throw std::runtime_error(r.Erreur());
    }
    std::cout << "version publiée : " << release.product << " build " << release.build << ", " << release.size
              << " octets, sha256 " << release.sha256;
    if (!release.signature.empty()) std::cout << ", signée jusqu’au " << UtcStamp(release.expiresAt);
    std::cout << std::endl;
    return 0;
}

int ReleaseKey(const std::vector<std::string>& args) {
    Options o(args, {}, {});
    if (o.Positional().size() != 2 || o.Positional()[0] != "new") throw UsageError("release-key new DOSSIER attendu");
    // The secret key itself is never printed, only the path of its file. The public one is shown
    // in hexadecimal, ready for the client's build.
    const releases::ReleaseKeyFiles files = releases::NewReleaseKey(o.Positional()[1]);
    std::cout << "clé secrète : " << files.secretFile.string() << " (gardez-la hors du serveur)\n"
              << "clé publique : " << files.publicFile.string() << "\n"
              << "  -DNORVALE_RELEASE_PUBLIC_KEY=" << files.publicKeyHex << std::endl;
    return 0;
}

int Backup(const std::vector<std::string>& args) {
    Options o(args, {"db", "database"}, {});
    if (o.Positional().size() != 1) throw UsageError("backup attend le fichier de la copie");
    // The source comes first and the destination second, as in Restore, where the copy is
    // therefore the first argument. The database is not opened through OpenStore, so a backup does
    // not update its schema.
    store::BackUpDatabase(SqliteFile(o, args), o.Positional()[0]);
    std::cout << "copie écrite : " << o.Positional()[0] << std::endl;
    return 0;
}

int Restore(const std::vector<std::string>& args) {
    Options o(args, {"db", "database"}, {});
    if (o.Positional().size() != 1) throw UsageError("restore attend le fichier de la copie");
    store::RestoreDatabase(o.Positional()[0], SqliteFile(o, args), FullSchema());
    // Brings a copy made by an older server to the current schema.
    OpenStore(o, args, false)->Close();
    std::cout << "base restaurée depuis " << o.Positional()[0] << " : " << SqliteFile(o, args) << std::endl;
    return 0;
}

int Outbox(const std::vector<std::string>& args) {
    Options o(args, {"db", "database"}, {"all"});
    auto store = OpenStore(o, args, false);
    std::vector<mail::QueuedMail> mails;
    // The connection is lent for the length of the callback, so the mails are copied out and
    // printed afterwards, without holding the read while a slow terminal or pipe takes the text.
    store->Read([&](store::Connection& c) { mails = mail::List(c, !o.Switch("all")); });
    for (const auto& m : mails) {
        std::cout << "--- courriel " << m.id << " (" << (m.sentAt ? "envoyé" : "en attente") << ", "
                  << FrenchDateTime(m.queuedAt) << ")\nÀ : " << m.mail.to << "\nObjet : " << m.mail.subject << "\n";
        if (!m.lastError.empty()) std::cout << "Dernière erreur : " << m.lastError << "\n";
        std::cout << "\n" << m.mail.body << "\n";
    }
    std::cout << mails.size() << " courriel(s)" << std::endl;
    return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 when a command failed, 2 when the command line was wrong. Help that
// was asked for goes to standard output, so it can be piped; usage shown because of a mistake goes
// to standard error.
int Main(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsage;
        return 0;
    }
    // A new command needs its entry here and its paragraph in kUsage.
    static const std::map<std::string, int (*)(const std::vector<std::string>&)> commands = {
        {"dev-cert", DevCert},
        {"init", Init},
        {"create-account", CreateAccount},
        {"serve", Serve},
        {"seed-demo", SeedDemo},
        {"publish-release", PublishRelease},
        {"outbox", Outbox},
        {"backup", Backup},
        {"restore", Restore},
        {"release-key", ReleaseKey},
    };
    const auto command = commands.find(args[0]);
    try {
        // Thrown inside the try, so an unknown command gets the same message, usage text and code
        // 2 as a bad option. Handlers are tried in order, which is why the one for UsageError
        // stands before the general one.
        if (command == commands.end()) throw UsageError("commande inconnue : " + args[0]);
        return command->second(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const UsageError& e) {
        std::cerr << "norvale-cloud: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "norvale-cloud: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace norvale::server::cli

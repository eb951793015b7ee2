# shellcheck shell=bash
# Shared by scripts/test-servers and bench/relay/lib.sh (sourced, not run): where the database
# servers' programs are, the account a server runs as, and what keeps every other local account
# out of the servers they start.
#
# Every local account reaches a server listening on 127.0.0.1, and its socket when it may enter
# the socket's folder. So no account of a server is left without a password; each password is
# made anew when the server is set up and written only into files of the servers' owner (mode
# 0600 in a folder closed to others), never onto a command line, which every account may read in
# /proc; and a server that root starts runs as the system account its package made, never as
# root, so that whatever a server may be made to do reaches no further than that account.

# shellcheck disable=SC2034 # used by the scripts that source this
PG_BIN=/usr/lib/postgresql/15/bin
# Where the packages put the programs that are not in PG_BIN (a normal user's PATH lacks
# /usr/sbin, where mariadbd, haproxy and pgbouncer are).
PROGRAM_DIRS=(/usr/sbin /usr/bin /sbin /bin)

# The path of program `name` from Debian package `package`: the PATH's, else the one in a
# folder of `dirs` (PROGRAM_DIRS when none are given). Names the program and its package when
# there is none.
find_program() {
    local name="$1" package="$2"
    shift 2
    local dirs=("$@") d
    if [ ${#dirs[@]} -eq 0 ]; then
        dirs=("${PROGRAM_DIRS[@]}")
        command -v "$name" && return 0
    fi
    for d in "${dirs[@]}"; do
        [ -x "$d/$name" ] && echo "$d/$name" && return 0
    done
    local list script="${0##*/}"
    list="$(printf '%s, ' "${dirs[@]}")"
    echo "${script%.sh}: $name is not installed: found neither on the PATH nor in ${list%, }" \
        "(it comes with the package $package)" >&2
    return 1
}

# The account that root runs server `engine` (mariadb or postgres) as: the one its package made.
# Fails naming the package when there is no such account.
server_account() {
    local account package script="${0##*/}"
    case "$1" in
    mariadb) account=mysql package=mariadb-server ;;
    postgres) account=postgres package=postgresql-15 ;;
    esac
    if ! id -u "$account" >/dev/null 2>&1; then
        echo "${script%.sh}: there is no account $account to run the server as" \
            "(the package $package makes it)" >&2
        return 1
    fi
    echo "$account"
}

# make_server_folder PATH ENGINE: a new folder PATH closed to others, owned by the account that
# runs server ENGINE when root starts it. Fails when something is already there: nothing that
# another account put at that name (a link, say) is followed.
make_server_folder() {
    mkdir -m 700 "$1"
    if [ "$(id -u)" -eq 0 ]; then
        local account
        account="$(server_account "$2")"
        chown "$account:" "$1"
    fi
}

# A new password: 32 hexadecimal digits from the kernel's random source.
new_password() {
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n'
}

# mariadb_accounts_sql ROOT_PASSWORD: the first statements of a new MariaDB data directory, run by
# mariadb-install-db --extra-file before the server ever listens: root is left only on the local
# socket, with ROOT_PASSWORD (mariadb-install-db makes root@localhost, root@127.0.0.1,
# root@::1 and root@ this host's name, none with a password). The server runs them with the grant
# tables not yet loaded, which account statements need.
mariadb_accounts_sql() {
    cat <<SQL
DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';
FLUSH PRIVILEGES;
ALTER USER 'root'@'localhost' IDENTIFIED BY '$1';
SQL
}

# mariadb_client_file PATH PASSWORD SOCKET: a client option file (mode 0600) that logs in as
# MariaDB's root on SOCKET; given to the client programs with --defaults-file, so that the
# password is on no command line.
mariadb_client_file() {
    (
        umask 077
        printf '[client]\nuser=root\npassword=%s\nsocket=%s\n' "$2" "$3" >"$1"
    )
}

RUNUSER=/usr/sbin/runuser

# Runs a command as the account PostgreSQL runs as, which refuses to run as root; anyone but root
# runs it as themselves.
as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then "$RUNUSER" -u postgres -- "$@"; else "$@"; fi
}

# postgres_init FOLDER PASSWORD LOG: a new UTF8 cluster in FOLDER/data (FOLDER made by
# make_server_folder) by $INITDB, its output in LOG. Every account logs in with its password, on
# the socket too; the superuser postgres with PASSWORD, which initdb reads from a file that is
# gone again when it ends.
postgres_init() {
    local d="$1" status=0
    (
        umask 077
        printf '%s\n' "$2" >"$d/pwfile"
    )
    [ "$(id -u)" -eq 0 ] && chown postgres: "$d/pwfile"
    as_postgres "$INITDB" -D "$d/data" -E UTF8 --locale=C.UTF-8 -U postgres \
        --auth=scram-sha-256 --pwfile="$d/pwfile" >"$3" 2>&1 || status=$?
    rm -f "$d/pwfile"
    return $status
}

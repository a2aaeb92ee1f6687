# The shell form of SshTestHost (ssh_test_host.cpp), sourced by scripts/demo:
# another Mac is another account on this machine, reached through a sshd on
# the loopback address that lets only that account in, with fresh keys; the
# connecting Mac's simulated ssh configuration names the server by an alias.
#
#   ssh_host_unavailable          why this machine cannot host the other Mac
#                                 (one line), or nothing when it can
#   ssh_host_start ALIAS FOLDER CLIENT_HOME
#                                 adds the account (home FOLDER/home), starts
#                                 the server and writes CLIENT_HOME's ssh
#                                 configuration; sets ssh_host_user,
#                                 ssh_host_home and ssh_host_address
#   ssh_host_stop                 ends the server and every process of the
#                                 account, and removes the account

ssh_host_user= ssh_host_home= ssh_host_address= ssh_host_folder= ssh_host_pid= ssh_host_port=

ssh_host_unavailable() {
  [ "$(id -u)" -eq 0 ] || { echo "adding the other Mac's account needs root"; return; }
  local program
  for program in /usr/sbin/sshd /usr/bin/ssh-keygen /usr/sbin/useradd /usr/sbin/userdel; do
    [ -x "$program" ] || { echo "$program is not installed"; return; }
  done
}

ssh_host_start() {
  local alias=$1 client=$3 key attempt
  ssh_host_folder=$2
  ssh_host_user=twdemo$$
  ssh_host_home=$ssh_host_folder/home
  if getent passwd "$ssh_host_user" >/dev/null; then echo "$ssh_host_user exists already" >&2; return 1; fi
  /usr/sbin/useradd -m -d "$ssh_host_home" -s /bin/sh -p '*' "$ssh_host_user" || return 1
  for key in host_key client_key; do
    /usr/bin/ssh-keygen -q -t ed25519 -N '' -f "$ssh_host_folder/$key" || return 1
  done
  install -m 0644 "$ssh_host_folder/client_key.pub" "$ssh_host_folder/authorized_keys"
  (umask 077; echo "$alias $(cat "$ssh_host_folder/host_key.pub")" >"$ssh_host_folder/known_hosts")
  # sshd refuses to start without its privilege separation folder.
  mkdir -p /run/sshd
  # A port taken by someone else between choosing it and binding it is
  # chosen again, a few times.
  for attempt in 1 2 3 4 5; do
    ssh_host_port=$((20000 + RANDOM % 40000))
    ssh_host_launch && break
    grep -q "Address already in use" "$ssh_host_folder/sshd.log" || attempt=5
    [ "$attempt" -lt 5 ] || { echo "sshd did not start: $(cat "$ssh_host_folder/sshd.log")" >&2; return 1; }
  done
  mkdir -p -m 0700 "$client/.tarnwick-sim" "$client/.tarnwick-sim/ssh"
  (umask 077; cat >"$client/.tarnwick-sim/ssh/config" <<EOF
Host $alias
  HostName 127.0.0.1
  Port $ssh_host_port
  User $ssh_host_user
  IdentityFile $ssh_host_folder/client_key
  IdentitiesOnly yes
  HostKeyAlias $alias
  UserKnownHostsFile $ssh_host_folder/known_hosts
  GlobalKnownHostsFile /dev/null
EOF
  )
  ssh_host_address=$ssh_host_user@$alias
}

# Starts sshd on ssh_host_port; ready once it says so (its log is read, not
# slept on), and the log keeps flowing into sshd.log afterwards.
ssh_host_launch() {
  local log=$ssh_host_folder/sshd.log pipe=$ssh_host_folder/sshd.pipe line fd
  (umask 077; cat >"$ssh_host_folder/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $ssh_host_port
HostKey $ssh_host_folder/host_key
AuthorizedKeysFile $ssh_host_folder/authorized_keys
PidFile none
AllowUsers $ssh_host_user
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
UsePAM no
StrictModes no
LogLevel VERBOSE
EOF
  )
  rm -f "$pipe"
  mkfifo -m 0600 "$pipe"
  : >"$log"
  /usr/sbin/sshd -D -e -f "$ssh_host_folder/sshd_config" 2>"$pipe" &
  ssh_host_pid=$!
  exec {fd}<"$pipe"
  while IFS= read -r -t 10 -u "$fd" line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line == *"Server listening on 127.0.0.1 port $ssh_host_port"* ]]; then
      cat <&"$fd" >>"$log" &
      exec {fd}<&-
      return 0
    fi
  done
  exec {fd}<&-
  kill "$ssh_host_pid" 2>/dev/null
  wait "$ssh_host_pid" 2>/dev/null
  ssh_host_pid=
  return 1
}

ssh_host_stop() {
  local pid uid
  # Each step may find what it ends already gone (a process that ended
  # between its listing and its kill, a server that went first): the rest
  # of the clean-up still runs, under set -e too.
  if [ -n "$ssh_host_pid" ]; then
    kill "$ssh_host_pid" 2>/dev/null && wait "$ssh_host_pid" 2>/dev/null || true
    ssh_host_pid=
  fi
  [ -n "$ssh_host_user" ] && getent passwd "$ssh_host_user" >/dev/null || return 0
  # Whatever still runs as the account (the server side of a shared
  # connection, say) would keep the account from going.
  uid=$(id -u "$ssh_host_user")
  for pid in $(pgrep -u "$uid"); do kill -KILL "$pid" 2>/dev/null || true; done
  /usr/sbin/userdel -r -f "$ssh_host_user" 2>/dev/null || echo "could not remove the account $ssh_host_user" >&2
  # Its simulated Mac's run folder, /tmp/tw-<uid>-<hash of its home>.
  rm -rf /tmp/tw-"$uid"-*
}

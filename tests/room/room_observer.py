#!/usr/bin/python3
"""A member of a conference room who reports who comes and goes, and kicks on request.

Built on slixmpp (a general XMPP library); it knows nothing of this project.

  room_observer.py --jid JID --port N --room ROOM --nick NICK

The password is read from $QFX_PEER_PASSWORD. Joins ROOM first (so it owns
it and may kick), then prints JSON lines: {"event": "joined"},
{"event": "presence", "nick": ..., "type": "available" | "unavailable",
"codes": [...]} for every occupant's presence. Reads JSON commands on
standard input: {"cmd": "kick", "nick": ...} answered by {"event": "kicked",
"nick": ...} or {"event": "error", ...}. Exits when standard input closes.
"""
import argparse
import asyncio
import json
import logging
import os
import sys

import slixmpp

MUC_USER = "{http://jabber.org/protocol/muc#user}"


def emit(event, **fields):
    print(json.dumps(dict(event=event, **fields)), flush=True)


class Observer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, room, nick):
        super().__init__(jid, password)
        self.room = room
        self.nick = nick
        self.register_plugin("xep_0045")
        self.add_event_handler("session_start", self.start)
        self.add_event_handler(f"muc::{room}::presence", self.on_presence)
        self.add_event_handler("disconnected", lambda _: self.loop.stop())

    async def start(self, _):
        self.send_presence()
        await self["xep_0045"].join_muc_wait(self.room, self.nick, maxstanzas=0)
        emit("joined")
        self.loop.add_reader(sys.stdin, self.on_command)

    def on_presence(self, presence):
        nick = presence["from"].resource
        if nick == self.nick:
            return
        codes = [int(s.get("code")) for s in presence.xml.iter(MUC_USER + "status")
                 if s.get("code", "").isdigit()]
        kind = "unavailable" if presence["type"] == "unavailable" else "available"
        emit("presence", nick=nick, type=kind, codes=codes)

    def on_command(self):
        line = sys.stdin.readline()
        if not line:
            self.loop.remove_reader(sys.stdin)
            self.disconnect()
            return
        cmd = json.loads(line)
        if cmd.get("cmd") == "kick":
            asyncio.ensure_future(self.kick(cmd["nick"]))

    async def kick(self, nick):
        try:
            await self["xep_0045"].set_role(self.room, nick, "none")
            emit("kicked", nick=nick)
        except Exception as e:  # reported to the test, which fails on it
            emit("error", message=f"kick {nick}: {e}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jid", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--room", required=True)
    parser.add_argument("--nick", required=True)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)
    xmpp = Observer(args.jid, os.environ["QFX_PEER_PASSWORD"], args.room, args.nick)
    # A private loopback server without TLS.
    xmpp.connect(address=("127.0.0.1", args.port), force_starttls=False, disable_starttls=True)
    xmpp.loop.run_forever()


if __name__ == "__main__":
    main()

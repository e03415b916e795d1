#!/usr/bin/python3
"""A standard XEP-0096/XEP-0047 file-transfer peer built on slixmpp.

It knows nothing of this project: stream initiation with the file-transfer
profile (slixmpp's xep_0095/xep_0096 plug-ins), in-band bytestreams
(xep_0047), no extension attributes. Tests run it beside a host with the
plug-in to show that the two interoperate.

  standard_peer.py --jid JID --port N send --to FULLJID --file PATH [--block-size N]
                                                        [--messages]
  standard_peer.py --jid JID --port N receive --dir DIR
  standard_peer.py --jid JID --port N idle        (online until standard input closes)

The password is read from $QFX_PEER_PASSWORD. Events go to standard output as
JSON lines: {"event": "online"}, {"event": "offered", "sid": ...},
{"event": "accepted"}, {"event": "declined", "condition": ..., "text": ...},
{"event": "sent", "bytes": N}, {"event": "offer",
"name": ..., "size": ..., "hash": ...}, {"event": "received", "path": ...,
"bytes": N, "md5": ...}, {"event": "error", "message": ...}. The program
exits 0 after one file went through, 1 otherwise.

Needs Debian's python3-slixmpp (run with /usr/bin/python3).
"""
import argparse
import asyncio
import hashlib
import json
import logging
import os
import sys
import uuid

import slixmpp
from slixmpp.exceptions import IqError, IqTimeout
from slixmpp.xmlstream.handler import CoroutineCallback
from slixmpp.xmlstream.matcher import StanzaPath

IBB = "http://jabber.org/protocol/ibb"
TIMEOUT = 120  # seconds for each step; the other side is a person's window


def emit(event, **fields):
    print(json.dumps(dict(event=event, **fields)), flush=True)


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        self.register_plugin("xep_0030")
        self.register_plugin("xep_0047", {"auto_accept": False})
        self.register_plugin("xep_0095")
        self.register_plugin("xep_0096")
        # Offer and accept in-band bytestreams only.
        self["xep_0095"].unregister_method("http://jabber.org/protocol/bytestreams")
        # slixmpp 1.8.3 registers its (asynchronous) offer handler as a plain
        # callback, so it never runs: register it as a coroutine.
        self.remove_handler("SI Request")
        self.register_handler(CoroutineCallback("SI Request", StanzaPath("iq@type=set/si"),
                                                self["xep_0095"]._handle_request))
        self.done = asyncio.get_event_loop().create_future()
        self.online = asyncio.get_event_loop().create_future()
        self.add_event_handler("session_start", self._session_start)
        self.add_event_handler("disconnected", self._disconnected)

    async def _session_start(self, _):
        self.send_presence()
        await self.get_roster()
        emit("online", jid=str(self.boundjid))
        if not self.online.done():
            self.online.set_result(True)

    def _disconnected(self, _):
        if not self.done.done():
            self.done.set_exception(RuntimeError("disconnected"))

    def finish(self, ok):
        if not self.done.done():
            self.done.set_result(ok)


async def send(peer, to, path, block_size, messages):
    await asyncio.wait_for(peer.online, TIMEOUT)
    with open(path, "rb") as f:
        data = f.read()
    sid = uuid.uuid4().hex
    emit("offered", sid=sid)
    try:
        await peer["xep_0096"].request_file_transfer(
            to, sid=sid, name=os.path.basename(path), size=len(data),
            hash=hashlib.md5(data).hexdigest(), mime_type="application/octet-stream",
            # Options as mappings: slixmpp 1.8.3 cannot take bare method names.
            methods=[{"value": IBB}], timeout=TIMEOUT)
    except IqError as e:
        # The offer refused, as slixmpp reads the answer.
        emit("declined", type=e.etype, condition=e.condition, text=e.text,
             code=e.iq["error"]["code"])
        return False
    emit("accepted")
    stream = await peer["xep_0047"].open_stream(to, sid=sid, block_size=block_size,
                                                use_messages=messages, timeout=TIMEOUT)
    await stream.sendall(data, timeout=TIMEOUT)
    await stream.close(timeout=TIMEOUT)
    emit("sent", bytes=len(data))
    return True


async def receive(peer, folder):
    await asyncio.wait_for(peer.online, TIMEOUT)
    offers = asyncio.Queue()
    peer.add_event_handler("si_request", offers.put_nowait)
    iq = await asyncio.wait_for(offers.get(), TIMEOUT)
    sender = iq["from"]
    sid = iq["si"]["id"]
    name = os.path.basename(iq["si"]["file"]["name"])
    size = int(iq["si"]["file"]["size"] or 0)
    digest = iq["si"]["file"]["hash"]
    emit("offer", name=name, size=size, hash=digest, sid=sid,
         extension=iq["si"].xml.get("qfxExpansion"))

    started = asyncio.get_event_loop().create_future()
    await peer["xep_0095"].accept(sender, sid,
                                  stream_handler=lambda s: started.set_result(s))
    stream = await asyncio.wait_for(started, TIMEOUT)
    data = await stream.gather(timeout=TIMEOUT)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    md5 = hashlib.md5(data).hexdigest()
    emit("received", path=path, bytes=len(data), md5=md5)
    if len(data) != size:
        emit("error", message=f"size {len(data)} differs from the offered {size}")
        return False
    if digest and digest.lower() != md5:
        emit("error", message="digest differs from the offered one")
        return False
    return True


async def idle(peer):
    await asyncio.wait_for(peer.online, TIMEOUT)
    await asyncio.get_event_loop().run_in_executor(None, sys.stdin.read)
    return True


async def run(args):
    peer = Peer(args.jid, os.environ["QFX_PEER_PASSWORD"])
    # A private loopback server without TLS: SCRAM over the plain stream.
    peer.connect(address=("127.0.0.1", args.port), force_starttls=False,
                 disable_starttls=True)
    try:
        if args.action == "send":
            job = send(peer, args.to, args.file, args.block_size, args.messages)
        elif args.action == "receive":
            job = receive(peer, args.dir)
        else:
            job = idle(peer)
        ok = await job
    except (IqError, IqTimeout, asyncio.TimeoutError, OSError, RuntimeError) as e:
        emit("error", message=f"{type(e).__name__}: {e}")
        ok = False
    peer.disconnect()
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jid", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--debug", action="store_true")
    sub = parser.add_subparsers(dest="action", required=True)
    s = sub.add_parser("send")
    s.add_argument("--to", required=True)
    s.add_argument("--file", required=True)
    s.add_argument("--block-size", type=int, default=4096)
    s.add_argument("--messages", action="store_true", help="data in messages, not iqs")
    r = sub.add_parser("receive")
    r.add_argument("--dir", required=True)
    sub.add_parser("idle")
    args = parser.parse_args()
    logging.basicConfig(level=logging.DEBUG if args.debug else logging.ERROR,
                        stream=sys.stderr)
    ok = asyncio.get_event_loop().run_until_complete(run(args))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

"""A loopback server with the answers the self-test's request and terminal tests need.

Prints its port on the first line of standard output and serves until standard input closes.
Routes:
  ANY  /echo                      JSON {method, path, authorization, contentType, body}
  GET  /status/{code}?body=TEXT   status code with TEXT as the body
  GET  /json                      200, one JSON value surrounded by white space
  GET  /processes/{pid}           200 {"id": pid}
  GET  /processes/{pid}/output    200, 5000 times "é" (only with follow=false; 400 otherwise)
  GET  {mode}/_sallowfen/terminal the terminal WebSocket, by mode:
       /talk   repeats the offered protocols and the two frames it got, sends junk (binary, not
               JSON, bad base64), then the marker split across two frames, all on one line
       /close  sends "ab\r\n" and closes before any marker
       /quiet  selects no subprotocol
       /mute   sends the marker and never answers the client's close
       /long   pings every 0.2 s for a second (an unanswered ping ends the connection), then sends
               output of 200 bytes and of 96 KiB with the marker at its end
"""
import asyncio
import base64
import json
import sys

from aiohttp import WSMsgType, web


def out(data: bytes) -> str:
    return json.dumps({"type": "output", "bytes": base64.b64encode(data).decode()})


async def echo(request):
    return web.json_response({"method": request.method, "path": request.raw_path,
                              "authorization": request.headers.get("authorization"),
                              "contentType": request.headers.get("content-type"),
                              "body": (await request.read()).decode()})


async def status(request):
    return web.Response(status=int(request.match_info["code"]), text=request.query.get("body", ""))


async def json_value(request):
    return web.Response(text=' \n {"a": [1, 2]} \n')


async def process(request):
    return web.json_response({"id": request.match_info["pid"]})


async def output(request):
    if request.query.get("follow") != "false":
        return web.Response(status=400, text="follow")
    return web.Response(text="é" * 5000)


async def terminal(request):
    mode = request.match_info["mode"]
    offered = request.headers.get("sec-websocket-protocol", "")
    ws = web.WebSocketResponse(protocols=() if mode == "quiet" else ("sallowfen",), autoclose=mode != "mute",
                               heartbeat=0.2 if mode == "long" else None)
    await ws.prepare(request)
    if mode == "long":
        async def drain():  # pongs are only noticed while something reads
            async for _ in ws:
                pass
        reader = asyncio.create_task(drain())
        await asyncio.sleep(1)
        if not ws.closed:
            await ws.send_str(out(b"x" * 200))
            await ws.send_str(out(b"y" * 98304 + b"\r\nsallowfen-42\r\n"))
        await reader
        return ws
    if mode == "mute":
        await ws.send_str(out(b"sallowfen-42\r\n"))
        while (await ws.receive()).type != WSMsgType.CLOSE:
            pass
        await asyncio.sleep(3600)
        return ws
    if mode == "close":
        await ws.send_str(out(b"ab\r\n"))
        await ws.close()
        return ws
    frames = []
    async for msg in ws:
        if msg.type != WSMsgType.TEXT:
            break
        frames.append(msg.data)
        if len(frames) == 2:
            break
    await ws.send_str(out(("|".join([offered, *frames]) + " ").encode()))
    await ws.send_bytes(b"sallowfen-42\n")
    await ws.send_str("sallowfen-42 is not JSON")
    await ws.send_str(json.dumps({"bytes": "c2FsbG93Zm VuLTQy"}))
    await ws.send_str(json.dumps({"type": "anything", "bytes": base64.b64encode(b"sallowfen-4").decode()}))
    await ws.send_str(json.dumps({"bytes": base64.b64encode(b"2\r\nprompt$ ").decode()}))
    async for msg in ws:
        if msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
            break
    return ws


async def main():
    app = web.Application()
    app.router.add_route("*", "/echo", echo)
    app.router.add_get("/status/{code}", status)
    app.router.add_get("/json", json_value)
    app.router.add_get("/_sallowfen/processes/{pid}", process)
    app.router.add_get("/_sallowfen/processes/{pid}/output", output)
    app.router.add_get("/{mode}/_sallowfen/terminal", terminal)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    print(site._server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())

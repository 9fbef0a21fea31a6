"""A plain WebSocket reader of a sandbox terminal, the yardstick of the window's terminal: it opens
the terminal as the page does (sandbox token, the two subprotocols), runs COMMAND, decodes every
output frame and stops at the line MARKER. Prints one JSON line: {"bytes", "seconds"}.

usage: terminal_socket_client.py SERVICE_URL KEY SANDBOX_ID COMMAND MARKER
"""

import asyncio
import base64
import json
import sys
import time

import aiohttp


async def main(service: str, key: str, sandbox: str, command: str, marker: str) -> None:
    async with aiohttp.ClientSession() as http:
        async with http.post(f"{service}/v1/sandboxes/{sandbox}/token",
                             headers={"authorization": f"Bearer {key}"}) as answer:
            answer.raise_for_status()
            token = await answer.json()
        url = token["url"].rstrip("/").replace("http:", "ws:", 1) + "/_sallowfen/terminal"
        protocols = ("sallowfen", f"sallowfen-token.{token['token']}")
        async with http.ws_connect(url, protocols=protocols, max_msg_size=0) as ws:
            await ws.send_str(json.dumps({"type": "resize", "cols": 120, "rows": 30}))
            await asyncio.sleep(0.5)  # the shell's prompt
            await ws.send_str(json.dumps({"type": "stdin", "bytes": base64.b64encode(
                (command + "\n").encode()).decode()}))
            end = ("\n" + marker + "\r\n").encode()
            total = 0
            tail = b""
            started = time.perf_counter()
            async for message in ws:
                frame = json.loads(message.data)
                if frame.get("type") != "output":
                    continue
                data = base64.b64decode(frame["bytes"])
                total += len(data)
                seen = tail + data
                if end in seen:
                    break
                tail = seen[-len(end):]
            seconds = time.perf_counter() - started
            await ws.send_str(json.dumps({"type": "stdin", "bytes": base64.b64encode(b"exit\n").decode()}))
    print(json.dumps({"bytes": total, "seconds": seconds}))


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:6]))

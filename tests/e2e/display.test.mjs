// The tests' own display (environment.mjs): a program that is still connecting to it keeps its
// connection when the display's last other client leaves, as a window manager does that starts
// while a test waits for it by asking the display with short-lived clients.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import { after, it } from 'node:test';
import { promisify } from 'node:util';
import { eventually, startDisplay } from './environment.mjs';

const started = [];
after(() => {
  for (const child of started) child.kill();
});

it('keeps a client that is still connecting when the last other client leaves', async () => {
  const display = await startDisplay((child) => {
    started.push(child);
    return child;
  });
  const ask = () => promisify(execFile)('xprop', ['-root'], { env: { ...process.env, DISPLAY: display } });
  // Connected, but its connection set-up not sent yet.
  const socket = net.createConnection(`/tmp/.X11-unix/X${display.slice(1)}`);
  const answer = new Promise((resolve) => {
    socket.once('data', (data) => resolve(data[0] === 1 ? 'accepted' : `refused (${data[0]})`));
    socket.once('close', () => resolve('dropped'));
    socket.on('error', () => {});
  });
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  // The display's only finished client comes and goes; the next one to finish connecting does so
  // after the display has dealt with that exit (a display that resets drops it too: it asks again).
  await ask();
  await eventually('an answer from the display', () => ask().then(() => true));
  // Byte order "l", protocol 11.0, no authorization.
  socket.write(Buffer.from([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
  assert.equal(await answer, 'accepted');
  socket.destroy();
});

// Newline-delimited JSON: one value per line, parsed as the bytes come, so a stream that follows
// for hours never sits in memory as a whole.
import { SallowfenError } from './errors.js';

function overflow() {
  return new SallowfenError(0, 'output_overflow', 'Agent event exceeded its line budget');
}

const hasText = (line) => /\S/.test(line);

// Gives out the parsed values of `response`'s body one by one. With `lineBudget`, a line (or an
// unfinished remainder) longer than that many characters fails the sequence.
export async function* readNdjson(response, lineBudget) {
  if (!response.body) return;
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let from = 0;
      for (let at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n', from)) {
        const line = buffer.slice(from, at);
        from = at + 1;
        if (lineBudget !== undefined && line.length > lineBudget) throw overflow();
        if (hasText(line)) yield JSON.parse(line);
      }
      buffer = buffer.slice(from);
      if (lineBudget !== undefined && buffer.length > lineBudget) throw overflow();
    }
    buffer += decoder.decode();
    if (hasText(buffer)) yield JSON.parse(buffer);
  } finally {
    // Also when the consumer stops early: an open body from ipcFetch ends its request here.
    await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

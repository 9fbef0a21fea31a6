// Standard base64 of bytes and back. Text is built from 8192-byte slices so that no single
// conversion passes more arguments than the engine accepts.
const sliceBytes = 8192;

export function bytesToBase64(bytes) {
  let binary = '';
  for (let at = 0; at < bytes.length; at += sliceBytes) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + sliceBytes));
  }
  return btoa(binary);
}

// The engine's own decoder where it has one: the body of every response passes through here.
export const base64ToBytes =
  typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
        return bytes;
      };

// The page's handle on the running service. The page never holds the service's key: it sends
// this placeholder, and native code puts the real key in its place.
export const placeholderKey = 'sallowfen-desktop-placeholder-key';

export function makeClient(url) {
  return { url, key: placeholderKey };
}

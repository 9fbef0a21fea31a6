// The animations: frames advance at `fps`; a frame is a pose, optionally with a pixel offset
// (dx, dy) and a flag for the rising "z" or the failure smoke.
const repeat = (n, make) => Array.from({ length: n }, (_, i) => make(i));

const walkFrames = (eye) => repeat(4, (i) => ({ legs: i, eye, ...(i % 2 === 0 ? { dy: -1 } : {}) }));

export const ANIM = {
  walk: { fps: 8, loop: true, frames: walkFrames('open') },
  scuttle: { fps: 16, loop: true, frames: walkFrames('wide') },
  idle: { fps: 8, loop: true, frames: repeat(16, (i) => (i === 14 ? { eye: 'closed' } : {})) },
  look: { fps: 4, loop: true, frames: repeat(6, (i) => (i >= 1 && i <= 4 ? { look: -1 } : {})) },
  wave: { fps: 8, loop: true, frames: repeat(10, (i) => (i % 2 === 0 ? { claw: 2 } : {})) },
  snap: { fps: 10, loop: true, frames: repeat(8, (i) => (i % 4 === 1 || i % 4 === 2 ? { claw: 3 } : {})) },
  hide: { fps: 14, loop: false, frames: [{ out: 3 }, { out: 2 }, { out: 1 }, { out: 0 }] },
  peek: {
    fps: 8,
    loop: false,
    frames: [
      { out: 1, eye: 'closed' },
      { out: 1 },
      { out: 1, look: -1 },
      { out: 2 },
      { out: 3, claw: 2 },
      { out: 3 },
      { out: 3 },
      { out: 3 },
    ],
  },
  starting: { fps: 6, loop: true, frames: repeat(6, (i) => ({ out: 1, look: i < 3 ? 1 : -1, ...(i === 5 ? { eye: 'closed' } : {}) })) },
  sleep: { fps: 2, loop: true, frames: [{ out: 1, eye: 'closed', z: true }, { out: 1, eye: 'closed' }] },
  rest: { fps: 1, loop: true, frames: [{ out: 0, tape: true }] },
  stopped: { fps: 1, loop: true, frames: [{ out: 0 }] },
  failed: {
    fps: 12,
    loop: true,
    frames: repeat(12, (i) => ({ eye: 'x', ...(i < 4 ? { dx: i % 2 === 0 ? 1 : -1 } : {}), ...(i === 0 ? { smoke: true } : {}) })),
  },
  moving: { fps: 8, loop: true, frames: repeat(4, (i) => ({ out: 1, under: true, legs: i })) },
  queued: { fps: 3, loop: true, frames: repeat(6, (i) => ({ out: 1, dots: Math.min(i, 3) })) },
  offline: { fps: 2, loop: true, frames: repeat(4, (i) => ({ out: 1, antenna: i % 2 === 0 ? 2 : 1, look: i < 2 ? 1 : -1 })) },
  dangle: { fps: 12, loop: true, frames: repeat(4, (i) => ({ legs: i, eye: 'wide', dy: i % 2 === 0 ? -4 : -5 })) },
};

const POSE_KEYS = ['out', 'eye', 'legs', 'claw', 'look', 'tape', 'label', 'under', 'dots', 'antenna'];

// The pose part of a frame, for `frame`.
export function poseOf(f) {
  const pose = {};
  for (const k of POSE_KEYS) if (f[k] !== undefined) pose[k] = f[k];
  return pose;
}

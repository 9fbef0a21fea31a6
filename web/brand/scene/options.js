// Scene options: the options object first, then the element's data attributes, then the defaults.
export const DEFAULTS = Object.freeze({
  time: 'deep',
  px: 4,
  crabs: 3,
  sky: 0.42,
  shore: 0.62,
  interactive: false,
  labels: false,
  sun: 0.78,
  clouds: 4,
  seed: 7,
  hint: false,
  max: 9,
  still: false,
  tide: 1,
  asleep: false,
  fade: null,
  fadeTop: null,
  fadeRows: 24,
  wander: true,
  names: null,
});

const NUMBERS = ['px', 'crabs', 'sky', 'shore', 'sun', 'clouds', 'seed', 'max', 'tide', 'fadeRows'];
const FLAGS = ['interactive', 'labels', 'hint', 'still', 'asleep'];
// A zero here would divide the canvas or freeze the generators.
const NONZERO = ['px', 'seed'];

const given = (options, key) => options != null && options[key] !== undefined;

function splitNames(value) {
  if (value == null) return null;
  const list = Array.isArray(value) ? value.map(String) : String(value).split(',');
  return list.map((n) => n.trim()).filter((n) => n !== '');
}

// `dataset` is the element's DOMStringMap (or any object of the same shape).
export function readOptions(dataset = {}, options = {}) {
  const o = {};
  const pick = (key, dataKey = key) => (given(options, key) ? options[key] : dataset[dataKey]);
  o.time = pick('time') ?? DEFAULTS.time;
  for (const key of NUMBERS) {
    const raw = pick(key);
    const n = raw === undefined || raw === null || raw === '' ? NaN : +raw;
    // A value that is not a number (data-px="big") is as good as absent.
    o[key] = Number.isFinite(n) && !(n === 0 && NONZERO.includes(key)) ? n : DEFAULTS[key];
  }
  for (const key of FLAGS) o[key] = given(options, key) ? Boolean(options[key]) : key in dataset;
  o.wander = given(options, 'wander') ? Boolean(options.wander) : !('nowander' in dataset);
  o.fade = (given(options, 'fade') ? options.fade : (dataset.fade ?? dataset.fadeBottom)) || null;
  o.fadeTop = pick('fadeTop') || null;
  o.names = splitNames(pick('names'));
  return o;
}

// How many crabs stand on the beach at creation: one per given name unless a count was asked for.
export function initialCrabs(o, dataset = {}, options = {}) {
  const counted = given(options, 'crabs') || dataset.crabs !== undefined;
  return o.names && !counted ? o.names.length : o.crabs;
}

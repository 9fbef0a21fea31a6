// Names that come from outside (options, data attributes, the service's state words) pick entries
// of plain tables; "constructor" or "toString" must not find what every object inherits.
export const own = (table, key, fallback) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : fallback);

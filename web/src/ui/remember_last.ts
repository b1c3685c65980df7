// A pure function's last answer, kept while its arguments stay the same.

/**
 * `fn` answering again from its last result while every argument is the same
 * value as last time: a long list's filter and sort then run when their
 * inputs change, not on every render or click that asks for the rows.
 */
export function rememberLast<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  let last: { args: A; result: R } | null = null;
  return (...args: A) => {
    if (last && last.args.length === args.length && last.args.every((a, i) => Object.is(a, args[i])))
      return last.result;
    last = { args, result: fn(...args) };
    return last.result;
  };
}

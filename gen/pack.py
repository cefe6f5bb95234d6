"""Packing of fixed-width table windows with overlap.

A two-level table cuts its values into blocks of a fixed width; index_1 holds,
for each block, the position in index_2 where its window of values starts.
Equal blocks share one window, and a window may start inside another one, so
index_2 need only be a string that holds every distinct window somewhere:
a shortest common superstring of the windows.

For windows of which none is a substring of another, a shortest superstring
is found among the orders of the windows, each one overlapping the one before
it as far as it can (Tarhio and Ukkonen). Finding the best order is a
travelling-salesman path over the overlaps; for the few windows of the case
tables an exact search over subsets (Held and Karp) takes seconds, and above
EXACT_LIMIT windows the packer falls back to the greedy merge of the largest
overlap first. Ties are broken by the order in which the windows first occur,
so the result depends only on the values.
"""

from operator import add

EXACT_LIMIT = 20


def overlap(a, b):
    """Length of the longest proper suffix of a that is a prefix of b."""
    for k in range(min(len(a), len(b)) - 1, 0, -1):
        if a[-k:] == b[:k]:
            return k
    return 0


def _contains(hay, needle):
    n = len(needle)
    return any(hay[i:i + n] == needle for i in range(len(hay) - n + 1))


def _best_order_exact(ov):
    """Order of the nodes that maximises the sum of consecutive overlaps."""
    n = len(ov)
    neg = -(1 << 30)
    col = [[ov[j][k] for j in range(n)] for k in range(n)]
    # best[mask][k]: largest overlap sum of a path through the nodes of mask
    # that ends at k.
    best = [None] * (1 << n)
    for k in range(n):
        row = [neg] * n
        row[k] = 0
        best[1 << k] = row
    for mask in range(1, 1 << n):
        if mask & (mask - 1) == 0:
            continue
        row = [neg] * n
        m = mask
        while m:
            low = m & -m
            m ^= low
            k = low.bit_length() - 1
            row[k] = max(map(add, best[mask ^ low], col[k]))
        best[mask] = row
    # Walk back from the best end, taking the first predecessor that gives
    # the value, so that the order is the same on every run.
    mask = (1 << n) - 1
    last = max(range(n), key=lambda k: (best[mask][k], -k))
    order = [last]
    while mask & (mask - 1):
        value = best[mask][last]
        prev_mask = mask ^ (1 << last)
        prev = next(j for j in range(n)
                    if prev_mask >> j & 1 and best[prev_mask][j] + ov[j][last] == value)
        order.append(prev)
        mask, last = prev_mask, prev
    order.reverse()
    return order


def _best_order_greedy(ov):
    """Greedy merge: join the two chains with the largest overlap first."""
    n = len(ov)
    nxt, prv = [None] * n, [None] * n
    head = list(range(n))  # head[k]: first node of the chain that holds k
    pairs = sorted(((ov[i][j], i, j) for i in range(n) for j in range(n) if i != j),
                   key=lambda t: (-t[0], t[1], t[2]))
    for _, i, j in pairs:
        if nxt[i] is None and prv[j] is None and head[i] != head[j]:
            nxt[i], prv[j] = j, i
            h = head[i]
            k = j
            while k is not None:
                head[k] = h
                k = nxt[k]
    start = next(k for k in range(n) if prv[k] is None)
    order = []
    while start is not None:
        order.append(start)
        start = nxt[start]
    return order


def pack_windows(blocks):
    """Pack the blocks (sequences of equal length) into one list.

    Returns (index_1, index_2): index_2 the packed values and index_1[k] the
    position in index_2 at which block k's values start."""
    width = len(blocks[0])
    if any(len(b) != width for b in blocks):
        raise ValueError("blocks of different widths")
    distinct = []
    for b in blocks:
        t = tuple(b)
        if t not in distinct:
            distinct.append(t)
    # A window inside another one needs no place of its own.
    kept = [w for w in distinct
            if not any(o != w and _contains(o, w) for o in distinct)]
    ov = [[overlap(a, b) if a is not b else 0 for b in kept] for a in kept]
    order = (_best_order_exact(ov) if len(kept) <= EXACT_LIMIT
             else _best_order_greedy(ov))
    packed = list(kept[order[0]])
    for prev, cur in zip(order, order[1:]):
        packed.extend(kept[cur][ov[prev][cur]:])
    first = {}
    for w in distinct:
        first[w] = next(i for i in range(len(packed) - width + 1)
                        if tuple(packed[i:i + width]) == w)
    return [first[tuple(b)] for b in blocks], packed

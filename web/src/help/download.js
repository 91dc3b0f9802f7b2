// Whether the relay offers the Windows program, asked without fetching it:
// a HEAD request, and where the relay does not answer HEAD, a GET whose
// body is cancelled at once.
export async function programAvailable(path, fetchImpl = (...a) => fetch(...a)) {
  try {
    const head = await fetchImpl(path, { method: 'HEAD', cache: 'no-store' });
    if (head.ok) return true;
  } catch {
    // fall back to GET
  }
  try {
    const response = await fetchImpl(path, { cache: 'no-store' });
    await response.body?.cancel().catch(() => {});
    return response.ok;
  } catch {
    return false;
  }
}

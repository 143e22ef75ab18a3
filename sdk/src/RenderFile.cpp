#include "tamsel/sdk/RenderFile.h"

#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/PngFile.h"

namespace tamsel::sdk {

void renderFile(const Bundle& bundle, CIFilter& filter, const std::filesystem::path& input,
                const std::filesystem::path& output, const std::optional<std::filesystem::path>& snapshot,
                ResultPath path, double resolution) {
  PendingFile result(output);
  std::optional<PendingFile> snapshotFile;
  if (snapshot) snapshotFile.emplace(*snapshot);
  PngSource source(input);
  const auto rendering = render(bundle, filter, source, path, resolution);
  writePng(result.stream(), rendering.result.rows(), output);
  if (!snapshotFile) return result.commit();
  writePng(snapshotFile->stream(), rendering.snapshot.rows(), *snapshot);
  // The snapshot first: should the output then fail, the snapshot is put
  // back, and should that fail too, the earlier output is still there.
  PendingFile::commitTogether({&*snapshotFile, &result});
}

}  // namespace tamsel::sdk

// Model files as one triangle mesh, for touch_model_demo: any format the
// assimp library reads (OBJ, STL, PLY, 3DS, Collada, glTF, ...), flattened
// into a single list of triangles with one normal per vertex, then moved
// and scaled into the unit sphere around the origin so that the program can
// fit it to any device's workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace touch_model {

struct Mesh {
    std::vector<float> positions;        // x, y, z of each vertex
    std::vector<float> normals;          // a unit normal per vertex, x, y, z
    std::vector<std::uint32_t> indices;  // three vertices per triangle, counter-clockwise seen from the front
    // How many triangles came with normals in the file; the others' were
    // computed from the surface.
    std::size_t trianglesWithFileNormals = 0;

    std::size_t vertexCount() const { return positions.size() / 3; }
    std::size_t triangleCount() const { return indices.size() / 3; }
};

// The outcome of loadModel: a mesh with at least one triangle, or a message
// that says why there is none (error is empty on success).
struct LoadResult {
    Mesh mesh;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Reads a model file. The scene's node transforms are applied, polygons are
// split into triangles, and points, lines and degenerate triangles are left
// out (they cannot be touched). Normals the file lacks are computed from the
// triangles around each vertex. Never throws; the error names the
// file and the reason: no such file, a directory, a file that cannot be
// opened or is empty, a format assimp cannot read (with its message), or a
// model without triangles.
LoadResult loadModel(const std::string& path);

// Moves the mesh so that the centre of its bounding box is at the origin and
// scales it uniformly so that its farthest vertex is at distance 1. Returns
// the length of one model-file unit after the scaling (0 for a mesh without
// extent, which is left where it is).
double fitIntoUnitSphere(Mesh& mesh);

}  // namespace touch_model

#include "model_mesh.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace touch_model {
namespace {

const char kNoTriangles[] = " has no triangles to touch (no meshes, or only points and lines)";

// assimp decides the format from the contents and the extension; the checks
// before it give plain reasons for the commonest mistakes, which its own
// messages would only hint at.
std::string whyNotReadable(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "no such file";
    if (status.type() == std::filesystem::file_type::directory) return "it is a directory";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::strerror(errno);
    const int first = std::fgetc(file);
    std::fclose(file);
    if (first == EOF) return "the file is empty";
    return "";
}

bool finite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Normals for a mesh that came without them: at each vertex, the normals
// of the triangles around it weighted by their angles there, which keeps a
// finely split face from outweighing a large neighbour. Vertices are shared
// between triangles where the file shares them (or assimp joined identical
// ones), so a closed surface gets smooth normals.
std::vector<aiVector3D> vertexNormals(const aiMesh& mesh) {
    std::vector<aiVector3D> normals(mesh.mNumVertices, aiVector3D(0, 0, 0));
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3) continue;
        const aiVector3D p[3] = {mesh.mVertices[face.mIndices[0]], mesh.mVertices[face.mIndices[1]],
                                 mesh.mVertices[face.mIndices[2]]};
        aiVector3D n = (p[1] - p[0]) ^ (p[2] - p[0]);
        if (!(n.SquareLength() > 0.0f)) continue;
        n.Normalize();
        for (int k = 0; k < 3; ++k) {
            aiVector3D a = p[(k + 1) % 3] - p[k];
            aiVector3D b = p[(k + 2) % 3] - p[k];
            if (!(a.SquareLength() > 0.0f && b.SquareLength() > 0.0f)) continue;
            const float cosine = std::clamp((a.Normalize() * b.Normalize()), -1.0f, 1.0f);
            normals[face.mIndices[k]] += n * std::acos(cosine);
        }
    }
    return normals;
}

// Appends the triangles of one mesh of the flattened scene. Vertices that no
// kept triangle uses are still copied; they cost little and keep the
// indices a plain offset.
void appendTriangles(const aiMesh& source, Mesh& mesh) {
    const auto base = static_cast<std::uint32_t>(mesh.vertexCount());
    const std::vector<aiVector3D> computed =
        source.mNormals != nullptr ? std::vector<aiVector3D>() : vertexNormals(source);
    for (unsigned i = 0; i < source.mNumVertices; ++i) {
        const aiVector3D& p = source.mVertices[i];
        mesh.positions.insert(mesh.positions.end(), {p.x, p.y, p.z});
        aiVector3D n = source.mNormals != nullptr ? source.mNormals[i] : computed[i];
        // A normal assimp could not compute (a vertex of degenerate faces
        // only) or a broken one from the file: any unit vector will do, the
        // lighting of that vertex is all it affects.
        if (!finite(n) || n.SquareLength() < 1e-12f) n = aiVector3D(0, 0, 1);
        n.Normalize();
        mesh.normals.insert(mesh.normals.end(), {n.x, n.y, n.z});
    }
    std::size_t kept = 0;
    for (unsigned f = 0; f < source.mNumFaces; ++f) {
        const aiFace& face = source.mFaces[f];
        if (face.mNumIndices != 3) continue;
        bool usable = true;
        for (unsigned k = 0; k < 3; ++k) usable = usable && finite(source.mVertices[face.mIndices[k]]);
        if (!usable) continue;
        for (unsigned k = 0; k < 3; ++k) mesh.indices.push_back(base + face.mIndices[k]);
        ++kept;
    }
    if (source.mNormals != nullptr) mesh.trianglesWithFileNormals += kept;
}

}  // namespace

LoadResult loadModel(const std::string& path) {
    LoadResult result;
    const std::string reason = whyNotReadable(path);
    if (!reason.empty()) {
        result.error = "Cannot open the model " + path + ": " + reason;
        return result;
    }
    try {
        Assimp::Importer importer;
        // Degenerate triangles are removed rather than turned into lines.
        importer.SetPropertyBool(AI_CONFIG_PP_FD_REMOVE, true);
        // The file is read as it is first, so that one without faces is
        // told apart from one that is broken (validation, among the steps
        // after, would call both invalid).
        const aiScene* scene = importer.ReadFile(path, 0);
        if (scene == nullptr) {
            result.error = "Cannot read the model " + path + ": " + importer.GetErrorString();
            return result;
        }
        unsigned faces = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
        if (faces == 0) {
            result.error = "The model " + path + kNoTriangles;
            return result;
        }
        scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure | aiProcess_Triangulate |
                                             aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices |
                                             aiProcess_SortByPType | aiProcess_FindDegenerates);
        if (scene == nullptr) {
            result.error = "Cannot read the model " + path + ": " + importer.GetErrorString();
            return result;
        }
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh& source = *scene->mMeshes[m];
            if ((source.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) != 0) appendTriangles(source, result.mesh);
        }
        if (result.mesh.vertexCount() > std::numeric_limits<std::uint32_t>::max()) {
            result = {};
            result.error = "The model " + path + " has too many vertices for this program";
        } else if (result.mesh.triangleCount() == 0) {
            result = {};
            result.error = "The model " + path + kNoTriangles;
        }
    } catch (const std::exception& e) {
        result = {};
        result.error = "Cannot read the model " + path + ": " + e.what();
    }
    return result;
}

double fitIntoUnitSphere(Mesh& mesh) {
    float low[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max()};
    float high[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                     std::numeric_limits<float>::lowest()};
    // Only the vertices of triangles count: a stray point far away must not
    // shrink the model.
    for (const std::uint32_t i : mesh.indices)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], mesh.positions[3 * i + k]);
            high[k] = std::max(high[k], mesh.positions[3 * i + k]);
        }
    double centre[3];
    for (int k = 0; k < 3; ++k) centre[k] = (static_cast<double>(low[k]) + high[k]) / 2.0;
    double farthest = 0.0;
    for (const std::uint32_t i : mesh.indices) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = mesh.positions[3 * i + k] - centre[k];
            d2 += d * d;
        }
        farthest = std::max(farthest, d2);
    }
    farthest = std::sqrt(farthest);
    if (!(farthest > 0.0) || !std::isfinite(farthest)) return 0.0;
    const double scale = 1.0 / farthest;
    for (std::size_t v = 0; v < mesh.vertexCount(); ++v)
        for (int k = 0; k < 3; ++k) {
            float& c = mesh.positions[3 * v + k];
            c = static_cast<float>((c - centre[k]) * scale);
        }
    return scale;
}

}  // namespace touch_model

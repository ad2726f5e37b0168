/*
 * Loads a model file or builds a box as a flat list of triangles, scales and moves it, and answers
 * the geometric questions the quality runs ask: is a point inside (winding number), how far is it
 * from the surface, does a segment cross any triangle, where does a ray first hit, can a point see
 * out, and where are the open edges. load (on success), box, fit and swapYZ all end in
 * updateBounds, which recomputes the bounding box and the open flag from the current vertices.
 * Every query loops over all triangles, so each costs time linear in the triangle count. draw
 * sends the triangles to OpenGL in immediate mode.
 */
#include "model_mesh.h"

#include <GL/gl.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace qmquality {

namespace {

// Barycentric slack of the crossing tests: a segment through a shared edge
// or vertex counts as crossing.
constexpr double kEdgeSlack = 1e-9;

// Tests p against the triangle's Voronoi regions in order: vertex a, vertex b, edge ab, vertex c,
// edge ac, edge bc, then the interior. d1..d6 project p's offsets onto the edges, and va, vb and
// vc are barycentric numerators. For example, with a=(0,0,0), b=(1,0,0), c=(0,1,0) and
// p=(-1,-1,5), d1 and d2 are both -1, so a is returned.
zvuVector3Dd closestOnTriangle(const zvuVector3Dd& p, const zvuVector3Dd& a, const zvuVector3Dd& b,
                               const zvuVector3Dd& c) {
    // Regions of the triangle's Voronoi diagram, as in Ericson's Real-Time
    // Collision Detection (5.1.5).
    const zvuVector3Dd ab = b - a;
    const zvuVector3Dd ac = c - a;
    const zvuVector3Dd ap = p - a;
    const double d1 = ab.dot(ap);
    const double d2 = ac.dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) return a;
    const zvuVector3Dd bp = p - b;
    const double d3 = ab.dot(bp);
    const double d4 = ac.dot(bp);
    if (d3 >= 0.0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
    const zvuVector3Dd cp = p - c;
    const double d5 = ab.dot(cp);
    const double d6 = ac.dot(cp);
    if (d6 >= 0.0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // This is reached only when p projects inside the triangle; vb and vc over their sum are the
    // barycentric weights of b and c.
    const double denominator = 1.0 / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// Moeller and Trumbore's test: the parameter along origin + s * dir where
// the line meets the triangle, within the barycentric slack.
bool lineMeetsTriangle(const zvuVector3Dd& origin, const zvuVector3Dd& dir, const Triangle& t, double& s) {
    const zvuVector3Dd e1 = t.v[1] - t.v[0];
    const zvuVector3Dd e2 = t.v[2] - t.v[0];
    const zvuVector3Dd q = dir.cross(e2);
    const double det = e1.dot(q);
    // A determinant near zero means the line runs parallel to the triangle's plane or the triangle
    // is degenerate, so no meeting is reported.
    if (std::fabs(det) < 1e-300) return false;
    const double inverse = 1.0 / det;
    const zvuVector3Dd r = origin - t.v[0];
    const double u = r.dot(q) * inverse;
    // The slack lets a line through a shared edge count for both neighbours, so it cannot slip
    // between them.
    if (u < -kEdgeSlack || u > 1.0 + kEdgeSlack) return false;
    const zvuVector3Dd w = r.cross(e1);
    const double v = dir.dot(w) * inverse;
    if (v < -kEdgeSlack || u + v > 1.0 + kEdgeSlack) return false;
    // s is not bounded here; callers decide whether it must lie on a segment or a ray.
    s = e2.dot(w) * inverse;
    return true;
}

}  // namespace

bool ModelMesh::load(const std::string& path, std::string& error) {
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_SortByPType);
    if (scene == nullptr) {
        error = importer.GetErrorString();
        return false;
    }
    triangles_.clear();
    // Counts every scene mesh, including those that give no triangle.
    meshes_ = static_cast<int>(scene->mNumMeshes);
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            // Faces that are still points or lines after triangulation are skipped.
            if (face.mNumIndices != 3) continue;
            Triangle t;
            t.mesh = static_cast<int>(m);
            for (int k = 0; k < 3; ++k) {
                const aiVector3D& v = mesh.mVertices[face.mIndices[k]];
                t.v[k] = {v.x, v.y, v.z};
            }
            triangles_.push_back(t);
        }
    }
    // updateBounds reads triangles_.front(), so an empty list must stop here.
    if (triangles_.empty()) {
        error = "no triangle in " + path;
        return false;
    }
    updateBounds();
    return true;
}

ModelMesh ModelMesh::box(const zvuVector3Dd& lo, const zvuVector3Dd& hi, bool openTop) {
    ModelMesh mesh;
    const auto corner = [&](int i) {
        // Each bit of i picks hi on one axis: i=5 gives (hi.x, lo.y, hi.z).
        return zvuVector3Dd{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    };
    // Each face as a quad counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : faces) {
        // The only face starting at corner 4 is {4,5,7,6}, the z=hi top.
        if (openTop && q[0] == 4) continue;
        // Each quad is split along its q0-q2 diagonal, and both halves keep its winding.
        mesh.triangles_.push_back({{corner(q[0]), corner(q[1]), corner(q[2])}, 0});
        mesh.triangles_.push_back({{corner(q[0]), corner(q[2]), corner(q[3])}, 0});
    }
    mesh.meshes_ = 1;
    mesh.updateBounds();
    return mesh;
}

void ModelMesh::updateBounds() {
    // Needs at least one triangle.
    lo_ = hi_ = triangles_.front().v[0];
    for (const Triangle& t : triangles_) {
        for (const zvuVector3Dd& v : t.v) {
            lo_ = {std::min(lo_.x, v.x), std::min(lo_.y, v.y), std::min(lo_.z, v.z)};
            hi_ = {std::max(hi_.x, v.x), std::max(hi_.y, v.y), std::max(hi_.z, v.z)};
        }
    }
    open_ = boundaryEdges() > 0;
}

void ModelMesh::fit(double size, const zvuVector3Dd& centre) {
    const zvuVector3Dd extent = hi_ - lo_;
    const double largest = std::max({extent.x, extent.y, extent.z});
    // With an extent of (30,10,5) and size 60, scale is 2. A model whose extent is zero on every
    // axis keeps scale 1 and is only moved.
    const double scale = largest > 0.0 ? size / largest : 1.0;
    const zvuVector3Dd middle = this->centre();
    for (Triangle& t : triangles_) {
        for (zvuVector3Dd& v : t.v) {
            v = centre + (v - middle) * scale;
        }
    }
    updateBounds();
}

void ModelMesh::swapYZ() {
    for (Triangle& t : triangles_) {
        for (zvuVector3Dd& v : t.v) {
            // (x,y,z) becomes (x,-z,y), a rotation about x that turns y-up into z-up and keeps
            // winding and signed volume.
            v = {v.x, -v.z, v.y};
        }
    }
    updateBounds();
}

namespace {

// The edges met by one triangle only, as pairs of vertex positions, once
// vertices closer than `quantum` are taken as one.
std::vector<std::pair<zvuVector3Dd, zvuVector3Dd>> openEdges(const std::vector<Triangle>& triangles, double quantum) {
    std::map<std::array<long long, 3>, int> ids;
    std::vector<zvuVector3Dd> positions;
    const auto id = [&](const zvuVector3Dd& v) {
        // Positions are rounded to a grid of step quantum, and positions in the same cell get the
        // same id.
        const std::array<long long, 3> key{std::llround(v.x / quantum), std::llround(v.y / quantum),
                                           std::llround(v.z / quantum)};
        const auto [at, added] = ids.emplace(key, static_cast<int>(positions.size()));
        if (added) positions.push_back(v);
        return at->second;
    };
    std::map<std::pair<int, int>, int> edges;
    for (const Triangle& t : triangles) {
        const int i[3] = {id(t.v[0]), id(t.v[1]), id(t.v[2])};
        // Triangles that collapse once their vertices merge add no edges.
        if (i[0] == i[1] || i[1] == i[2] || i[0] == i[2]) continue;
        for (int k = 0; k < 3; ++k) {
            // minmax makes the key the same for both directions of an edge. Counts of 2 mean
            // shared edges, and counts above 2 are non-manifold; neither is reported as open.
            ++edges[std::minmax(i[k], i[(k + 1) % 3])];
        }
    }
    std::vector<std::pair<zvuVector3Dd, zvuVector3Dd>> open;
    for (const auto& [edge, count] : edges) {
        if (count == 1) open.emplace_back(positions[edge.first], positions[edge.second]);
    }
    return open;
}

}  // namespace

std::size_t ModelMesh::boundaryEdges() const {
    // The quantum is a millionth of the largest extent: 6e-5 mm for a model fitted to 60 mm.
    return openEdges(triangles_, std::max({hi_.x - lo_.x, hi_.y - lo_.y, hi_.z - lo_.z}) * 1e-6).size();
}

zvuVector3Dd ModelMesh::openingCentre() const {
    const auto edges = openEdges(triangles_, std::max({hi_.x - lo_.x, hi_.y - lo_.y, hi_.z - lo_.z}) * 1e-6);
    zvuVector3Dd sum{};
    for (const auto& [a, b] : edges) sum += (a + b) * 0.5;
    // Gives the mean of the open edges' midpoints, or the bounding-box centre when the mesh is
    // closed.
    return edges.empty() ? centre() : sum / static_cast<double>(edges.size());
}

double ModelMesh::signedVolume() const {
    double volume = 0.0;
    for (const Triangle& t : triangles_) {
        // Adds the signed tetrahedra from the origin to each triangle; for a closed mesh the sum
        // does not depend on that origin.
        volume += t.v[0].dot(t.v[1].cross(t.v[2])) / 6.0;
    }
    return volume;
}

// Van Oosterom and Strackee's solid angle of each triangle seen from p.
double ModelMesh::windingNumber(const zvuVector3Dd& p) const {
    double sum = 0.0;
    for (const Triangle& t : triangles_) {
        const zvuVector3Dd a = t.v[0] - p;
        const zvuVector3Dd b = t.v[1] - p;
        const zvuVector3Dd c = t.v[2] - p;
        const double la = a.length();
        const double lb = b.length();
        const double lc = c.length();
        const double numerator = a.dot(b.cross(c));
        // The triangle's solid angle is twice atan2 of these terms. Dividing the sum by 4 pi gives
        // about ±1 inside a closed model and 0 outside, the sign following the winding.
        const double denominator = la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb;
        sum += 2.0 * std::atan2(numerator, denominator);
    }
    return sum / (4.0 * std::numbers::pi);
}

bool ModelMesh::inside(const zvuVector3Dd& p) const {
    // The box check skips the linear-time sum for points clearly outside.
    if (p.x < lo_.x || p.y < lo_.y || p.z < lo_.z || p.x > hi_.x || p.y > hi_.y || p.z > hi_.z) {
        return false;
    }
    // The absolute value makes models wound inward count the same.
    return std::fabs(windingNumber(p)) > 0.5;
}

bool ModelMesh::seesOut(const zvuVector3Dd& p) const {
    // 256 directions spread over the sphere by the golden angle, with z evenly spaced from near 1
    // down to near -1.
    const int count = 256;
    // Longer than the box diagonal, so from any point in the box the segment ends outside it.
    const double far = 2.0 * (hi_ - lo_).length() + 1.0;
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        const zvuVector3Dd d{r * std::cos(golden * i), r * std::sin(golden * i), z};
        // One clear direction is enough; the result is false only when all 256 segments cross a
        // triangle.
        if (!crosses(p, p + d * far)) return true;
    }
    return false;
}

double ModelMesh::distance(const zvuVector3Dd& p) const {
    double best = INFINITY;
    for (const Triangle& t : triangles_) {
        best = std::min(best, (closestOnTriangle(p, t.v[0], t.v[1], t.v[2]) - p).lengthSquared());
    }
    return std::sqrt(best);
}

bool ModelMesh::crosses(const zvuVector3Dd& a, const zvuVector3Dd& b) const {
    const zvuVector3Dd d = b - a;
    for (const Triangle& t : triangles_) {
        double s = 0.0;
        // Bounding s to [0,1] (with slack) keeps the hit on the segment; the first hit found ends
        // the loop.
        if (lineMeetsTriangle(a, d, t, s) && s >= -kEdgeSlack && s <= 1.0 + kEdgeSlack) {
            return true;
        }
    }
    return false;
}

bool ModelMesh::firstHit(const zvuVector3Dd& from, const zvuVector3Dd& dir, double& distance) const {
    bool found = false;
    for (const Triangle& t : triangles_) {
        double s = 0.0;
        // distance is in units of dir's length and is left untouched when no triangle is hit.
        if (lineMeetsTriangle(from, dir, t, s) && s >= 0.0 && (!found || s < distance)) {
            distance = s;
            found = true;
        }
    }
    return found;
}

void ModelMesh::draw() const {
    // Sends positions only, with no normals.
    glBegin(GL_TRIANGLES);
    for (const Triangle& t : triangles_) {
        for (const zvuVector3Dd& v : t.v) {
            glVertex3d(v.x, v.y, v.z);
        }
    }
    glEnd();
}

}  // namespace qmquality

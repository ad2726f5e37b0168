// A triangle mesh of a model file, as a haptic-quality run draws it and
// judges the proxy against it.
//
// Models are read with assimp (all meshes of the file, placed by their node
// transforms, triangulated) and fitted into the workspace: scaled uniformly
// so that their largest extent has a given length, and centred on a given
// point. The mesh then answers, in double precision and by brute force over
// every triangle (exact, and fast enough for models of a few thousand
// triangles):
//  - whether a point is inside, by the generalised winding number (the sum
//    of the solid angles of the triangles seen from the point, over 4 pi):
//    about +-1 inside a closed mesh and 0 outside, and still meaningful on
//    meshes whose seams are duplicated vertices or whose sub-meshes overlap;
//    near an opening it varies smoothly between the two;
//  - how far a point is from the surface;
//  - whether a segment crosses a triangle (a path that enters the model
//    without crossing one went in through an opening).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "zvu/Vector3D.h"

namespace qmquality {

using zvu::zvuVector3Dd;

struct Triangle {
    std::array<zvuVector3Dd, 3> v;
    // The sub-mesh of the file it came from.
    int mesh = 0;
};

class ModelMesh {
public:
    // Reads a model file; false (with `error` set) when assimp cannot read
    // it or it holds no triangle.
    bool load(const std::string& path, std::string& error);
    // A box between two corners, its faces wound counter-clockwise seen
    // from outside; with `openTop` its top face (+z) is left out (a cup).
    static ModelMesh box(const zvuVector3Dd& lo, const zvuVector3Dd& hi, bool openTop = false);

    // Scales about the bounding box's centre so that the largest extent is
    // `size`, then moves that centre to `centre`.
    void fit(double size, const zvuVector3Dd& centre);
    // Exchanges the y and z coordinates of every vertex (models drawn with
    // y up), keeping each triangle's winding as seen from outside.
    void swapYZ();

    const std::vector<Triangle>& triangles() const { return triangles_; }
    int meshCount() const { return meshes_; }
    const zvuVector3Dd& lo() const { return lo_; }
    const zvuVector3Dd& hi() const { return hi_; }
    zvuVector3Dd centre() const { return (lo_ + hi_) * 0.5; }

    // Edges met by one triangle only, once vertices closer than a millionth
    // of the model's size are taken as one: 0 for a closed mesh.
    std::size_t boundaryEdges() const;
    // Whether the mesh has edges met by one triangle only (an opening), and
    // the mean of those edges' midpoints.
    bool open() const { return open_; }
    zvuVector3Dd openingCentre() const;
    // The signed volume (positive when the triangles face outward,
    // counter-clockwise seen from outside).
    double signedVolume() const;

    // The generalised winding number at p (0 outside).
    double windingNumber(const zvuVector3Dd& p) const;
    bool inside(const zvuVector3Dd& p) const;
    // Whether a straight line from p leaves the model without crossing a
    // triangle, in one of 256 directions spread evenly over the sphere: a
    // point inside an open model that sees out through an opening.
    bool seesOut(const zvuVector3Dd& p) const;
    // The distance from p to the nearest triangle.
    double distance(const zvuVector3Dd& p) const;
    // Whether the segment from a to b crosses a triangle (its interior or
    // an edge), whichever its side.
    bool crosses(const zvuVector3Dd& a, const zvuVector3Dd& b) const;
    // The first crossing along the ray from `from` in direction `dir` (unit),
    // as a distance along it; false when none.
    bool firstHit(const zvuVector3Dd& from, const zvuVector3Dd& dir, double& distance) const;

    // Draws the triangles with glBegin(GL_TRIANGLES), in file order.
    void draw() const;

private:
    void updateBounds();

    std::vector<Triangle> triangles_;
    bool open_ = false;
    int meshes_ = 0;
    zvuVector3Dd lo_{};
    zvuVector3Dd hi_{};
};

}  // namespace qmquality
